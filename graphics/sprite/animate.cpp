#include "graphics/sprite/animate.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "graphics/page/kernels.h"
#include "graphics/sprite/dirty.h"
#include "runtime/resources/settings.h"
#include "runtime/vm/interp.h"

namespace {

constexpr double kPi = 3.1415926535;
// Sides above this many hundreds of pixels would leave 32 bits in the
// drawing rectangle; such a sprite covers every screen anyway.
constexpr int64_t kMaxImageHundreds = 10000000;

int32_t Now() { return int32_t(GetScriptTime()); }

// |a - b| on the wrapping 32-bit clock.
int64_t Elapsed(int32_t now, int32_t since) {
  return std::llabs(int64_t(int32_t(uint32_t(now) - uint32_t(since))));
}

// The table advance shared by the frame, transparency and scale animations.
// e is the time spent in the current entry; while it reaches the entry's
// duration the next entry is taken (wrapping to 0, which sets state 2),
// until e falls inside one, a holding entry stops the animation (state 0,
// e 0), or kMaxCatchUpSteps entries have passed. leave(index) is called for
// each entry that is left; duration(ms) gives an entry's duration.
template <typename Entry, typename Leave, typename Duration>
void AdvanceTable(int32_t& state, int32_t& index, int32_t& entry_duration, int32_t count,
                  int table_size, const Entry* table, int64_t& e, Leave leave, Duration duration) {
  count = std::min(count, table_size);
  for (int step = 0; step < kMaxCatchUpSteps; ++step) {
    e -= entry_duration;
    if (index >= 0 && index < table_size) leave(index);
    ++index;
    if (index >= count || index < 0) {
      index = 0;
      state = 2;
    }
    const int32_t ms = table[index].ms;
    if (ms < 0) {
      state = 0;
      e = 0;
      return;
    }
    entry_duration = duration(ms);
    if (e < entry_duration) return;
  }
}

int32_t PlainDuration(int32_t ms) { return ms; }

int32_t TruncToI32(double v) {
  if (!(v > -2147483648.0)) return INT32_MIN;
  if (!(v < 2147483647.0)) return INT32_MAX;
  return int32_t(v);
}

// One axis of a move: the offset reached after t of D ms.
double MoveOffset(double d, double t, double D, uint32_t easing, uint32_t in, uint32_t out) {
  if (easing & in) return d - d * std::sin((D - t) / D * kPi / 2);
  if (easing & out) return d * std::sin(t / D * kPi / 2);
  return d * t / D;
}

// One scale value of an entry reached after e ms.
float ScaleValue(const SpriteScaleEntry& entry, int32_t D, uint32_t easing, float from, int64_t e,
                 uint32_t in, uint32_t out) {
  if (entry.ms < 1 || D == 0) return entry.value;
  const double u = double(std::clamp<int64_t>(e, 0, D));
  const double diff = double(entry.value) - from;
  if (easing & in) return float(from + diff - diff * std::sin((D - u) / D * kPi / 2));
  if (easing & out) return float(from + diff * std::sin(u / D * kPi / 2));
  return float((double(from) * (D - u) + double(entry.value) * u) / D);
}

void MarkSourceRect(const Sprite& s) {
  InvalidatePageRect(s.src, {s.src_x, s.src_y, s.width, s.height});
}

void MarkOnce(Sprite& s) {
  if (s.marked) return;
  s.marked = 1;
  MarkSourceRect(s);
}

// ---- steps ------------------------------------------------------------------------

void StepFrames(Sprite& s, int32_t now) {
  if (s.frame_state == 0) return;
  if (s.frame_count <= 0) {
    s.frame_state = 0;
    return;
  }
  int64_t e = Elapsed(now, s.frame_entry_start);
  if (e < s.frame_entry_duration) return;
  const int32_t before = s.frame_index;
  const bool had_entry = before >= 0 && before < std::min(s.frame_count, kFrameTableSize);
  const int32_t old_frame = had_entry ? s.frames[before].frame : 0;
  AdvanceTable(s.frame_state, s.frame_index, s.frame_entry_duration, s.frame_count,
               kFrameTableSize, s.frames, e, [](int32_t) {}, PlainDuration);
  s.frame_entry_start = int32_t(uint32_t(now) - uint32_t(e));
  s.smooth_time = s.frame_entry_start;
  s.smooth_new_entry = 1;
  const int32_t frame = s.frames[s.frame_index].frame;
  const int32_t old_x = s.src_x, old_y = s.src_y;
  FrameCellPosition(s, frame, &s.src_x, &s.src_y);
  // The same frame number can still be another cell: sprite_clip may have
  // moved the source rectangle or changed its size since.
  if (!had_entry || frame != old_frame || s.src_x != old_x || s.src_y != old_y) {
    s.image_stamp = 0;
    MarkOnce(s);
  }
}

}  // namespace

void DrawCellIntoSmoothPage(const Sprite& s, int32_t x, int32_t y, int level, bool blend) {
  const Page* src = GetPage(s.src);
  const Page* smooth = GetPage(s.smooth_page);
  if (!src || !smooth) return;
  auto draw = [&](PageId from, PageId to) {
    Rect sr{x, y, s.width, s.height}, dr{0, 0, 0, 0};
    if (ClipRectPair(from, sr, to, dr)) return;
    if (blend) BlendCopy(from, sr, to, dr, level);
    else GrpCopyRect(from, sr, to, dr);
  };
  draw(s.src, s.smooth_page);
  const Page* src_alpha = GetAlphaPage(*src);
  const Page* smooth_alpha = GetAlphaPage(*smooth);
  if (src_alpha && smooth_alpha) draw(src_alpha->id, smooth_alpha->id);
}

namespace {

void StepCrossFade(Sprite& s, int32_t now) {
  if (!s.smooth || (!s.smooth_new_entry && Elapsed(now, s.smooth_time) < kCrossFadeInterval)) {
    return;
  }
  s.smooth_time = now;
  const bool new_entry = s.smooth_new_entry != 0;
  if (new_entry) {
    const int32_t count = std::min(s.frame_count, kFrameTableSize);
    int32_t next = s.frame_index + 1;
    if (next >= count || next < 0) next = 0;
    if (count > 0) {
      FrameCellPosition(s, s.frames[next].frame, &s.next_cell_x, &s.next_cell_y);
    } else {
      s.next_cell_x = s.src_x;
      s.next_cell_y = s.src_y;
    }
    s.image_stamp = 0;
    s.smooth_new_entry = 0;
  }
  if (!new_entry && s.src_x == s.next_cell_x && s.src_y == s.next_cell_y) return;
  const int64_t span = std::max<int64_t>(s.frame_entry_duration, 1);
  const int level =
      int(std::clamp<int64_t>(255 - Elapsed(now, s.frame_entry_start) * 255 / span, 0, 255));
  DrawCellIntoSmoothPage(s, s.src_x, s.src_y, 0, false);
  if (s.frame_state != 0 && level != 255) {
    DrawCellIntoSmoothPage(s, s.next_cell_x, s.next_cell_y, level, true);
  }
  MarkOnce(s);
}

void StepTransparency(Sprite& s, int32_t now) {
  if (s.alpha_state == 0) return;
  const int32_t count = std::min(s.alpha_count, kAlphaTableSize);
  if (count <= 0) {
    s.alpha_state = 0;
    return;
  }
  int64_t e = Elapsed(now, s.alpha_entry_start);
  if (e >= s.alpha_entry_duration) {
    AdvanceTable(s.alpha_state, s.alpha_index, s.alpha_entry_duration, count, kAlphaTableSize,
                 s.alphas, e, [&s](int32_t i) { s.alpha_from = s.alphas[i].value; },
                 PlainDuration);
    s.alpha_entry_start = int32_t(uint32_t(now) - uint32_t(e));
  }
  if (s.alpha_index < 0 || s.alpha_index >= kAlphaTableSize) return;
  const SpriteAlphaEntry& entry = s.alphas[s.alpha_index];
  int64_t value = entry.value;
  if (entry.ms > 0 && s.alpha_entry_duration > 0) {
    const int64_t D = s.alpha_entry_duration;
    value = (e * entry.value + (D - e) * s.alpha_from) / D;
  }
  value = std::clamp<int64_t>(value, 0, 255);
  if (value == s.transparency) return;
  s.transparency = int32_t(value);
  if (s.transformed) {
    // Marked even after a move in this step: a moved transformed sprite is
    // only marked for a rebuild, which one that has just become invisible
    // skips, and its last picture would stay on the screen.
    InvalidatePageRect(s.image, {0, 0, s.image_w, s.image_h});
  } else {
    MarkOnce(s);
  }
}

void StepRotation(Sprite& s, int32_t now) {
  if (s.rotate_state == 0) return;
  int64_t e = Elapsed(now, s.rotate_start);
  if (s.rotate_duration == 0) {
    e = 0;
    s.rotate_state = 0;
  } else if (s.rotate_state == 1 && e >= s.rotate_duration) {
    e = s.rotate_duration;
    s.rotate_state = 0;
  }
  const float angle =
      s.rotate_duration == 0
          ? s.angle_target
          : float((double(s.angle_target) - s.angle_start) / s.rotate_duration * double(e) +
                  s.angle_start);
  if (angle != s.angle) {
    s.angle = angle;
    s.image_stamp = 0;
  }
}

void StepScale(Sprite& s, SpriteScaleAxis a, int32_t now) {
  if (a.state == 0) return;
  const int32_t count = std::min(a.count, kScaleTableSize);
  if (count <= 0) {
    a.state = 0;
    return;
  }
  int64_t e = Elapsed(now, a.start);
  if (e >= a.entry_duration) {
    AdvanceTable(a.state, a.index, a.entry_duration, count, kScaleTableSize, a.table, e,
                 [&a](int32_t i) { a.from = a.table[i].value; }, DurationOf);
    a.easing = EasingOf(a.table[a.index].ms);
    a.start = int32_t(uint32_t(now) - uint32_t(e));
  }
  if (a.index < 0 || a.index >= kScaleTableSize) return;
  const float value = ScaleValue(a.table[a.index], a.entry_duration, a.easing, a.from, e, a.in, a.out);
  if (value != a.scale) {
    a.scale = value;
    s.image_stamp = 0;
  }
}

// ---- the transformed image ---------------------------------------------------------

// A new image page for the source's kind: 8-bit with the source's palette or
// 24-bit, with a clear alpha page when the source has one.
PageId NewImagePage(const Page& src, int32_t w, int32_t h) {
  PageId image = src.is8bit ? CreatePage8(w, h, 0) : CreatePage24(w, h, 0);
  Page* p = GetPage(image);
  if (!p) return kNoPage;
  if (src.is8bit) std::memcpy(p->palette, src.palette, kPaletteSize);
  if (GetAlphaPage(src)) {
    PageId alpha = CreatePage8(w, h, 0);
    if (alpha == kNoPage) {
      ReleasePage(image, 1);
      return kNoPage;
    }
    GrpBoxFill(alpha, {0, 0, w, h}, 255);
    SetAlphaPage(image, alpha, 1);
  }
  return image;
}

bool ImageFits(const Page& image, const Page& src, int32_t w, int32_t h) {
  return image.width == w && image.height == h && image.is8bit == src.is8bit &&
         (GetAlphaPage(image) != nullptr) == (GetAlphaPage(src) != nullptr);
}

void DropImage(Sprite& s) {
  const PageId image = s.image;
  s.image = kNoPage;
  ReleasePageWithAlpha(image);
}

// Nothing to show: the image (when there is one) is kept but shows nothing,
// so neither the old picture nor the untransformed source is drawn.
void EmptyImage(Sprite& s) {
  s.image_w = 0;
  s.image_h = 0;
}

}  // namespace

// ---- public steps ---------------------------------------------------------------------

SpriteScaleAxis ScaleAxisOf(Sprite& s, bool x) {
  if (x) {
    return {s.xscale_state, s.xscale, s.xscale_start, s.xscale_entry_duration, s.xscale_index,
            s.xscale_from, s.xscale_count, s.xscale_easing, s.xscales, kEaseXIn, kEaseXOut};
  }
  return {s.yscale_state, s.yscale, s.yscale_start, s.yscale_entry_duration, s.yscale_index,
          s.yscale_from, s.yscale_count, s.yscale_easing, s.yscales, kEaseYIn, kEaseYOut};
}

void FrameCellPosition(const Sprite& sp, int32_t frame, int32_t* x, int32_t* y) {
  if (frame == -2) {
    *x = sp.init_src_x;
    *y = sp.init_src_y;
    return;
  }
  const Page* src = GetPage(sp.src);
  const int32_t page_w = src ? src->width : 0;
  const int32_t columns = std::max(1, sp.width > 0 ? page_w / sp.width : 1);
  *x = TruncToI32(double(frame % columns) * sp.width);
  *y = TruncToI32(double(frame / columns) * sp.height);
}

void StepSpriteMove(Sprite& s) {
  if (s.move_state != 1) return;
  int64_t t = int32_t(uint32_t(Now()) - uint32_t(s.move_start));
  if (t >= s.move_duration) {
    s.move_state = 2;
    t = s.move_duration;
  }
  int32_t nx, ny;
  if (s.move_duration == 0) {
    nx = int32_t(uint32_t(s.move_x) + uint32_t(s.move_dx));
    ny = int32_t(uint32_t(s.move_y) + uint32_t(s.move_dy));
  } else {
    const double D = s.move_duration, td = double(t);
    nx = TruncToI32(s.move_x + MoveOffset(s.move_dx, td, D, s.move_easing, kEaseXIn, kEaseXOut));
    ny = TruncToI32(s.move_y + MoveOffset(s.move_dy, td, D, s.move_easing, kEaseYIn, kEaseYOut));
  }
  if (nx == s.x && ny == s.y) return;
  if (!s.transformed) {
    InvalidatePageRect(s.dst, {s.x, s.y, s.width, s.height});
    InvalidatePageRect(s.dst, {nx, ny, s.width, s.height});
  } else {
    s.image_stamp = 0;
  }
  s.x = nx;
  s.y = ny;
  s.marked = 1;
}

void StepSpriteXScale(Sprite& sp) { StepScale(sp, ScaleAxisOf(sp, true), Now()); }
void StepSpriteYScale(Sprite& sp) { StepScale(sp, ScaleAxisOf(sp, false), Now()); }

void RebuildSpriteImage(Sprite& s) {
  if (s.image_stamp != 0 || s.transparency == 255 || s.hide != 0) return;
  if (!IsBadPage(s.image)) InvalidatePageRect(s.image, {0, 0, s.image_w, s.image_h});
  s.image_stamp = Now();
  const Page* src = GetPage(s.src);
  if (!src || !std::isfinite(s.xscale) || !std::isfinite(s.yscale)) {
    EmptyImage(s);
    return;
  }
  // The smallest square of a whole number of hundreds that holds the
  // scaled sprite at any angle, centred on the position.
  const int64_t hw = s.width / 2, hh = s.height / 2;
  const double r = std::sqrt(double(hw * hw + hh * hh));
  const double a = std::floor(std::fabs(double(s.xscale)) * r) + 1;
  const double b = std::floor(std::fabs(double(s.yscale)) * r) + 1;
  const int64_t k = int64_t(std::min((std::max(a, b) + 50) / 50, double(kMaxImageHundreds)));
  const int64_t side = 100 * k;
  int64_t left = int64_t(s.x) - 50 * k, top = int64_t(s.y) - 50 * k;
  int64_t off_x = 0, off_y = 0, w = side, h = side;
  // Cut at the screen, not at the destination page. What is cut off on the
  // left or top shifts the drawing and leaves the image narrower by as much.
  if (left < 0) {
    off_x = left;
    w += left;
    left = 0;
  }
  if (top < 0) {
    off_y = top;
    h += top;
    top = 0;
  }
  const int64_t cw = GetClientWidth(), ch = GetClientHeight();
  if (left + w >= cw) w = cw - left;
  if (top + h >= ch) h = ch - top;
  if (w <= 0 || h <= 0 || left > cw || top > ch) {
    // Wholly off the screen: the old picture must not stay behind.
    EmptyImage(s);
    return;
  }
  const Page* old = GetPage(s.image);
  if (old && ImageFits(*old, *src, int32_t(w), int32_t(h))) {
    if (const Page* alpha = GetAlphaPage(*old)) {
      GrpBoxFill(alpha->id, {0, 0, alpha->width, alpha->height}, 255);
    }
  } else {
    DropImage(s);
    s.image = NewImagePage(*src, int32_t(w), int32_t(h));
    if (s.image == kNoPage) return;
  }
  s.image_x = int32_t(left);
  s.image_y = int32_t(top);
  s.image_w = int32_t(w);
  s.image_h = int32_t(h);
  Page* image = GetPage(s.image);
  // The ground is the colour of the source's first three bytes.
  const uint8_t* first = src->bits;
  GrpBoxFill(s.image, {0, 0, s.image_w, s.image_h},
             uint32_t(first[0]) << 16 | uint32_t(first[1]) << 8 | first[2]);
  image->draw_mode = src->draw_mode;
  const Rect to{int32_t(off_x), int32_t(off_y), int32_t(side), int32_t(side)};
  if (s.smooth && !IsBadPage(s.smooth_page)) {
    ModifyCopy(s.smooth_page, {0, 0, s.width, s.height}, s.image, to, s.angle, s.xscale, s.yscale);
  } else {
    ModifyCopy(s.src, {s.src_x, s.src_y, s.width, s.height}, s.image, to, s.angle, s.xscale,
               s.yscale);
  }
  InvalidatePageRect(s.image, {0, 0, s.image_w, s.image_h});
}

void StepSpriteAnimations(Sprite& s) {
  const int32_t now = Now();
  s.marked = 0;
  StepSpriteMove(s);
  StepFrames(s, now);
  StepCrossFade(s, now);
  StepTransparency(s, now);
  if (!s.transformed) return;
  StepRotation(s, now);
  StepScale(s, ScaleAxisOf(s, true), now);
  StepScale(s, ScaleAxisOf(s, false), now);
  RebuildSpriteImage(s);
}

void InstallSpriteAnimationHooks() { SetStepSpriteHook(StepSpriteAnimations); }
