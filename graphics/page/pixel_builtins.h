// The scripts' drawing tools on pages: single pixels, plain and weighted
// fills, colour effects (multiply, overlay, invert, sepia), copies between
// pages (plain, exchanged, with a level or through alpha, multiplied, through
// a table of alpha values, rotated and scaled, stretched), mosaic, the
// alpha-table map and the table-driven outline copy.
//
// Pages are passed as page ids and checked before use; a bad id or a refused
// combination is reported with the builtin's name and gives 0 with nothing
// changed. Every changed rectangle is reported dirty.
#pragma once
#include <cstdint>

#include "graphics/page/page.h"

// ---- kernels used by these builtins alone ----------------------------------
// They take rectangles already clipped with ClipRectPair (same size) and do
// nothing for pages of the wrong depth. Overlapping rectangles of one page
// are read as they were before the call, row by row.

// 8-bit pages: d = d * (s + 1) >> 8.
void MulCopy8(PageId src, Rect src_rect, PageId dst, Rect dst_rect);
// 8-bit pages: d = 255 - ((255 - d) * (256 - s) >> 8).
void RevMulCopy8(PageId src, Rect src_rect, PageId dst, Rect dst_rect);
// 8-bit pages, over the rows and columns both have: d = table[s].
void TableMap8(PageId src, PageId dst, const uint8_t table[256]);
// Draws src into a 24-bit dst through table[alpha base value] in place of a
// source alpha page (the transparency blend at level 0), then merges the
// same values into dst's alpha page when it has one. The alpha base is read
// at the source coordinates and must cover the source rectangle.
void AlphaTableCopy(PageId src, Rect src_rect, PageId dst, Rect dst_rect, PageId alpha_base,
                    const uint8_t table[256]);
// 24-bit pages: each pixel's operation comes from ops[table page value at
// the source coordinates] (bits 24-31 the code, bits 0-23 a colour
// 0x00BBGGRR); the table page must cover the source rectangle.
void FuchidoriCopy(PageId src, Rect src_rect, PageId dst, Rect dst_rect, PageId table_page,
                   const uint32_t ops[256]);
// 24-bit pages: blocks of block x block pixels, each the mean of three
// source pixels picked with Rand() (six draws per block); block >= 1.
void MosaicCopy(PageId src, Rect src_rect, PageId dst, Rect dst_rect, int32_t block);

// ---- builtins ----------------------------------------------------------------

namespace builtins {

int grp_point_get(int argc);
int grp_point_set(int argc);
int grp_boxfill(int argc);
int grp_extboxfill(int argc);
int grp_mulboxfill(int argc);
int grp_overlayboxfill(int argc);
int grp_reverse(int argc);
int grp_sepia(int argc);

int grp_copy(int argc);
int grp_swap(int argc);
int grp_extcopy(int argc);
int grp_mulcopy(int argc);
int grp_revmulcopy(int argc);
int grp_alfa_tabled_copy(int argc);
int make_mosaic(int argc);
int fuchidori_copy(int argc);

int grp_modify_copy(int argc);
int grp_modcopy(int argc);

int make_alfa_table(int argc);

}  // namespace builtins
