// Frame composition: dirty tiles per page, frame pacing and the hold counter.
//
// Every page that sprites draw into has a dirty-tile record (ExtPage). A
// changed rectangle marks the record's tiles and, through every sprite that
// shows the changed page, the tiles of the pages those sprites draw into.
// Once per due frame UpdateScreen steps the sprites and recomposes only the
// marked tiles, bottom sprite first, without clearing them first; each
// recomposed tile goes to the display invalidation hook.
//
// The tile size comes from "CLIENT_WIDTH" alone: (w + 15) / 16 across and
// (w + 8) / 9 down, so a 640-pixel screen has 40 x 72 tiles.
#pragma once
#include <cstdint>
#include <vector>

#include "graphics/page/page.h"
#include "graphics/screen/present.h"

struct ExtPage {
  PageId page = kNoPage;
  // Sprites whose destination is the page, plus 1 while it is the display
  // page (a permanent record is not counted for the display role).
  int32_t refs = 0;
  int32_t dirty = 0;  // some tile is marked
  int32_t tiles_across = 0;
  int32_t tiles_down = 0;
  std::vector<uint8_t> tiles;  // row by row, 1 = dirty
  int32_t permanent = 0;
};

struct TileSize {
  int32_t w;
  int32_t h;
};
TileSize GetTileSize();  // read once

// ---- records ------------------------------------------------------------------

ExtPage* FindExtPage(PageId page);  // null when the page has none
// A record for the current display page, appended at the tail of the list.
ExtPage* AddExtPage(int32_t refs);
// A record for a sprite destination: the existing one gains a reference, or
// a new one with one reference is linked at the head of the list.
ExtPage* RefExtPage(PageId page);
// The record loses a sprite reference (it is freed by the next UpdateScreen
// when nothing holds it).
void UnrefExtPage(PageId page);
int CountExtPages();
// In list order; valid until a record is added or freed.
std::vector<ExtPage*> ExtPageList();
// Frees every record that is neither referenced nor permanent.
void FreeUnusedExtPages();
void MakeExtPagesPermanent();
void ReleaseAllExtPages();

// ---- the display page ----------------------------------------------------------

// The display page itself is the presenter's (SetDisplayPage, GetDisplayPage).
// The display page's own reference on its record: dropped after every
// return of the interpreter and when another page is shown; taken for the
// new display page (a new record with one reference when it has none).
// Permanent records are not counted for the display role.
void DropDisplayPageReference();
void TakeDisplayPageReference();

// ---- marking ------------------------------------------------------------------

// The InvalidatePageRect handler. Nothing while the screen is held or for
// kNoPage. Rectangles are handled in 64 bits, so no offset wraps around;
// a sprite chain that leads back to a page already being marked is not
// followed again.
void MarkPageRect(PageId page, const Rect& rect);

// ---- composition ----------------------------------------------------------------

// Steps every sprite and recomposes every dirty tile: pages other than the
// display page first, then the display page; then frees unused records.
void UpdateScreen();
// Recomposes one record's marked tiles. Runs of marked tiles are drawn as
// rectangles; the result is the same bytes as drawing tile by tile.
void RedrawPageTiles(ExtPage& rec);
// On: every marked tile is drawn by itself, row by row (tests compare the
// two ways; the setting goes back to off with ResetComposeForTests).
void SetComposeTileByTileForTests(bool on);
// The one blit of composition, chosen by the source's draw mode and the
// alpha pages of both sides.
void BlitSprite(PageId src, Rect src_rect, PageId dst, Rect dst_rect, int32_t transparency);
// Receives the rectangle of every recomposed tile, whatever page it lies in.
// A redraw works out each sprite's place once per page: the hook (like the
// blits) must not add, free or move sprites, nor create, release or resize
// pages.
void SetDisplayInvalidateHook(void (*hook)(const Rect& rect));
auto GetDisplayInvalidateHook() -> void (*)(const Rect& rect);

// ---- pacing and the hold counter ------------------------------------------------

// 1 when a frame is to be composed now: never while held; otherwise when
// forced or when at least 1000 / "MAX_FPS" ms (rate clamped to 1..80, read
// once) passed since the last due frame.
int FrameDue(int forced);
// True when composing now would change something: a page with dirty
// tiles, or sprites that may animate.
bool FrameHasWork();
// Milliseconds until FrameDue (0) would say yes for a frame with work;
// UINT32_MAX while held or while there is nothing to compose.
uint32_t MsUntilFrameDue();
// screen_hold / screen_resume: the counter is not limited, so an unmatched
// resume makes it negative, which holds too.
void HoldScreen();
void ResumeScreen();
int IsScreenHeld();  // the counter; nonzero holds
void ClearScreenHold();

// ---- seams ----------------------------------------------------------------------

// frame_due, update_screen and is_screen_held of the scheduler.
void InstallSpriteSchedulerHooks();

// Records, display page, hook, counter, frame clock and cached settings
// back to their start (tests); the next use reads the settings again.
void ResetComposeForTests();
