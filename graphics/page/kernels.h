// The pixel loops shared by sprites, text and the page builtins: fills,
// copies, exchanges, blends, drawing through alpha pages, the sprite draw
// modes, the glyph fill, the rotate-and-scale copy and the stretch copy.
//
// Every kernel looks its pages up by id and does nothing for a page that is
// not live. The copy and blend kernels take a source and a destination
// rectangle that callers normally clip with ClipRectPair first; they clip
// again themselves (clipping is idempotent), so no rectangle reaches memory
// outside a page. Only the two fills report what they change
// (InvalidatePageRect); for everything else the caller reports.
//
// Transparency T runs from 0 (opaque) to 255 (clear); a level is a
// transparency for a whole operation.
#pragma once
#include <cstddef>
#include <cstdint>

#include "graphics/page/page.h"

// The one transparency rule of drawing through alpha: T >= 254 keeps the
// destination, T <= 1 takes the source, otherwise w = T + 1 weighs the
// destination.
inline int TransparencyBlend(int dst, int src, int t) {
  if (t >= 254) return dst;
  if (t <= 1) return src;
  int w = t + 1;
  return (w * dst + (257 - w) * src) >> 8;
}

// The widest vector code the kernels may run: 0 plain code, 1 AVX2, 2
// AVX-512; -1 (the start) whatever the processor has. Every path gives the
// same bytes; tests compare them.
void SetKernelVectorWidthForTests(int widest);
// The widest vector code in use now: 0, 1 (AVX2) or 2 (AVX-512 with the
// byte permutes of VBMI).
int KernelVectorWidth();

// out[i] = ((f + 1) * a[i] + (256 - f) * b[i]) >> 8, f in 0..255 (clamped).
// out may be a. Stateless, so the scaler's workers call it too.
void RowBlend(uint8_t* out, const uint8_t* a, const uint8_t* b, size_t length, int f);

// Colours are 0x00BBGGRR. 8-bit pages take the low byte as an index.
void GrpBoxFill(PageId page, Rect rect, uint32_t colour);
// weight (clamped to 1..256) is the share of the old content: 256 keeps the
// page, 1 paints the colour. On 8-bit pages the whole colour value takes
// part in the product and the low byte is stored.
void GrpBlendFill(PageId page, Rect rect, uint32_t colour, int32_t weight);

// 24->24, 8->8 (indices, the destination palette stays), 8->24 (through the
// source palette); 24->8 does nothing. Overlapping rectangles of one page
// copy correctly.
void GrpCopyRect(PageId src, Rect src_rect, PageId dst, Rect dst_rect);
// 24<->24 and 8<->8 only.
void GrpSwapRect(PageId src, Rect src_rect, PageId dst, Rect dst_rect);
// d = ((level + 1) * d + (256 - level) * s) >> 8, level clamped to 0..255.
// 24->24 and 8->8 are exact; 8->24 goes through the two 256-entry tables
// (T1[d] + T2[s]), which can come out one lower. 24->8 does nothing.
void BlendCopy(PageId src, Rect src_rect, PageId dst, Rect dst_rect, int32_t level);
// Through the source's alpha page (required) with T = alpha + level (level
// clamped to 0..255); then, when the destination has an alpha page, each of
// its values a becomes a * (source alpha + 1) >> 8. 24->24 and 8->24.
void AlphaCopy(PageId src, Rect src_rect, PageId dst, Rect dst_rect, int32_t level);

// The sprite draw modes 1, 4 and 3, 24->24 only.
void AddCopy(PageId src, Rect src_rect, PageId dst, Rect dst_rect, int32_t level);
void LightenCopy(PageId src, Rect src_rect, PageId dst, Rect dst_rect, int32_t level);
void MultiplyCopy(PageId src, Rect src_rect, PageId dst, Rect dst_rect, int32_t level);

// Paints the colour through an 8-bit mask (0 ink ... 255 paper) into a
// 24-bit page; a destination alpha page takes a * (mask + 1) >> 8.
void GlyphFill(PageId mask, Rect mask_rect, PageId dst, Rect dst_rect, uint32_t colour);

// Rotated (degrees) and scaled copy about the two rectangles' centres,
// 24->24, 8->24 and 8->8; clips for itself. Unrotated copies with positive
// scales go to the bilinear scaler, a scale of exactly 1 to a centred copy.
// Scales of magnitude 0.002 or less, and values that are not finite, draw
// nothing.
void ModifyCopy(PageId src, Rect src_rect, PageId dst, Rect dst_rect, double angle, double x_scale,
                double y_scale);
// Nearest-neighbour stretch of the source rectangle onto the destination
// rectangle, 24->24, 8->24 and 8->8; clips for itself.
void StretchCopy(PageId src, Rect src_rect, PageId dst, Rect dst_rect);
