// The per-frame sprite step: a move with sine easing per axis, the frame
// animation over cells of the source page (optionally cross-faded), the
// transparency animation and, for transformed sprites, rotation, the two
// scale animations and the rebuild of the rotated and scaled image.
//
// Every step changes only the sprite's own fields and reports what changes
// with InvalidatePageRect; composition redraws the marked tiles afterwards.
// Times are the script clock of the current scheduler pass.
//
// Table entries whose ms is negative hold: the animation stops on them.
// The table animations step with catch-up: a stalled frame advances up to
// kMaxCatchUpSteps entries at once, so what shows follows the clock.
#pragma once
#include <cstdint>

#include "graphics/sprite/sprite.h"

constexpr int kMaxCatchUpSteps = 100;
// The cross-fade picture is rendered again at most this often (script ms)
// while an entry lasts.
constexpr int32_t kCrossFadeInterval = 50;

// Easing bits of a time argument and the duration mask.
constexpr uint32_t kEaseXIn = 0x40000000;
constexpr uint32_t kEaseXOut = 0x20000000;
constexpr uint32_t kEaseYIn = 0x10000000;
constexpr uint32_t kEaseYOut = 0x08000000;
constexpr uint32_t kEasingMask = 0x78000000;
constexpr uint32_t kDurationMask = 0x84ffffff;
inline int32_t DurationOf(int32_t time) { return int32_t(uint32_t(time) & kDurationMask); }
inline uint32_t EasingOf(int32_t time) { return uint32_t(time) & kEasingMask; }

// The fields of one scale axis, so x and y share the code that steps and
// defines them; in and out are the axis's easing bits.
struct SpriteScaleAxis {
  int32_t& state;
  float& scale;
  int32_t& start;
  int32_t& entry_duration;
  int32_t& index;
  float& from;
  int32_t& count;
  uint32_t& easing;
  SpriteScaleEntry* table;
  uint32_t in, out;
};
SpriteScaleAxis ScaleAxisOf(Sprite& sp, bool x);

// The whole step, in order: move, frames, cross-fade, transparency, then for
// transformed sprites rotation, x and y scale and the image rebuild. The
// marked flag is cleared first. This is the sprite module's step hook.
void StepSpriteAnimations(Sprite& sp);
// The move alone (also applied by sprite_paste before it stamps).
void StepSpriteMove(Sprite& sp);
void StepSpriteXScale(Sprite& sp);
void StepSpriteYScale(Sprite& sp);
// Draws a transformed sprite's rotated and scaled image again when its stamp
// is 0 and it is visible.
void RebuildSpriteImage(Sprite& sp);

// Where frame number f lies in the source page: -2 is the initial source
// position, any other f the cell counted row by row (columns = page width /
// sprite width, at least 1).
void FrameCellPosition(const Sprite& sp, int32_t frame, int32_t* x, int32_t* y);

// Copies the cell at (x, y) of the source page into the sprite's cross-fade
// page (and the source's alpha into that page's alpha), or with blend
// draws it over what is there at the level (BlendCopy).
void DrawCellIntoSmoothPage(const Sprite& sp, int32_t x, int32_t y, int level, bool blend);

// Fills the sprite module's step hook.
void InstallSpriteAnimationHooks();
