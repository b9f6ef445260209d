// The high-quality scaler: bilinear scaling of a page rectangle into another
// page in 2.14 fixed point, centred on the two rectangles' centres. The
// presenter uses it for window sizes other than the game's, ModifyCopy for
// unrotated copies with positive scales.
//
// Destinations of 100 rows or more are split across a pool of worker threads
// started once (2, 4 or 8 by processor count); the caller waits for them.
// The output never depends on the number of workers. Main thread only: the
// function is not re-entrant.
#pragma once
#include <vector>

#include "graphics/page/page.h"

// Both pages 24-bit or both 8-bit (other pairs draw nothing and leave one
// diagnostic line). Destination columns and rows whose sample would need a
// pixel outside the clipped source stay untouched; a sample that falls
// exactly on the last column or row is drawn, so scale 1 with equal
// rectangles reproduces the source. Scales must be finite and above zero,
// and not so small that a step leaves 31 bits. Returns 0 when it ran
// (possibly drawing nothing, when a rectangle is empty), 1 when refused.
// Reports nothing dirty: the caller does.
int HQGrpModifyCopy(PageId src, Rect src_rect, PageId dst, Rect dst_rect, double x_scale,
                    double y_scale);

// Workers for a processor count: 8 from 8, 4 from 4, 2 from 2, else 1 (the
// calling thread alone).
int ScalerWorkersFor(int processors);
// Replaces the processor count's choice (1 to 8; 0 goes back to it), for
// tests and benchmarks.
void SetScalerWorkers(int workers);

// Destination rows [first, end) of one worker.
struct ScalerRowShare {
  int first = 0;
  int end = 0;
};
// Each of the workers gets rows / workers rows, the last one the rest.
std::vector<ScalerRowShare> ScalerRowShares(int rows, int workers);
