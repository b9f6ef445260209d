#include "graphics/page/scaler.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "graphics/page/kernels.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif
#include "runtime/resources/memory.h"

namespace {

constexpr int kMaxWorkers = 8;
constexpr int kThreadedRows = 100;
constexpr int64_t kOne = 16384;  // 1.0 in 2.14

// Everything a worker needs, written before the workers start and only read
// by them; each worker writes its own destination rows.
struct ScaleJob {
  Page* dst = nullptr;
  int bpp = 0;
  // Source rows; a copy of the clipped source when it is the destination page.
  const uint8_t* src_base = nullptr;
  int64_t src_stride = 0;
  int64_t src_row_origin = 0;  // page row held at src_base
  int64_t src_left = 0, src_top = 0, src_right = 0, src_bottom = 0;  // last column and row included
  int64_t dst_left = 0, dst_top = 0, dst_width = 0;
  int64_t F = 0, K = 0, X0 = 0, Y0 = 0;  // steps and first positions in 2.14
};

// Two row buffers per worker, grown on the calling thread before the
// workers start and kept for the next call.
struct RowBuffers {
  std::vector<uint8_t> a, b;
};
RowBuffers g_buffers[kMaxWorkers];

int g_worker_override = 0;

const uint8_t* SourceRow(const ScaleJob& job, int64_t row) {
  return job.src_base + (row - job.src_row_origin) * job.src_stride;
}

// Where each destination column samples a source row: the byte offset of
// the pixel at x >> 14, the step to its right neighbour (0 on the last
// column, whose neighbour is only ever needed with weight 0) and the
// weight x AND 16383. Made once per call, read by every worker.
struct ColumnSample {
  int32_t left;
  int32_t right;
  int32_t w;
};
std::vector<ColumnSample> g_columns;

void MakeColumns(const ScaleJob& job) {
  g_columns.resize(size_t(job.dst_width));
  int64_t x = job.X0;
  for (int64_t c = 0; c < job.dst_width; ++c, x += job.F) {
    const int64_t sx = x >> 14;
    g_columns[size_t(c)] = {int32_t(sx * job.bpp), sx < job.src_right ? job.bpp : 0,
                            int32_t(x & (kOne - 1))};
  }
}

// ---- 16 columns at a time ----
// On 24-bit pages, when 16 destination columns sample at most 64 bytes of a
// source row (any scale from about 0.8 up), one load takes those bytes and
// two byte permutes pick each channel's left and right samples; the
// interpolation runs on 16-bit lanes as l + mulhi(4 (r - l), w), which is
// the same l + ((r - l) * w >> 14).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define SCALER_AVX512 1
#endif

struct alignas(64) ColumnBlock {
  uint8_t left[64], right[64];  // byte indices into the block's window
  uint16_t w[48];               // each channel's weight
  int32_t base;                 // the window's first byte in the row
  uint64_t window;              // the bytes of the window inside the source
};
std::vector<ColumnBlock> g_blocks;  // empty: the scalar loop

void MakeColumnBlocks(const ScaleJob& job) {
  g_blocks.clear();
  if (job.bpp != 3 || KernelVectorWidth() < 2) return;
  const int64_t n = job.dst_width, row_end = (job.src_right + 1) * 3;
  g_blocks.resize(size_t((n + 15) / 16));
  for (int64_t b = 0; b * 16 < n; ++b) {
    ColumnBlock& k = g_blocks[size_t(b)];
    k = ColumnBlock{};
    k.base = g_columns[size_t(b * 16)].left;
    const int64_t room = std::min<int64_t>(row_end - k.base, 64);
    k.window = room >= 64 ? ~uint64_t(0) : (uint64_t(1) << room) - 1;
    for (int64_t j = 0; j < 16 && b * 16 + j < n; ++j) {
      const ColumnSample& c = g_columns[size_t(b * 16 + j)];
      const int64_t l = c.left - k.base, r = l + c.right;
      if (r + 2 >= 64) {  // too far apart for one window
        g_blocks.clear();
        return;
      }
      for (int ch = 0; ch < 3; ++ch) {
        k.left[j * 3 + ch] = uint8_t(l + ch);
        k.right[j * 3 + ch] = uint8_t(r + ch);
        k.w[j * 3 + ch] = uint16_t(c.w);
      }
    }
  }
}

#ifdef SCALER_AVX512
#define SCALER_TARGET [[gnu::target("avx512f,avx512bw,avx512vl,avx512vbmi")]]
// The maskless intrinsics start from an undefined register, which GCC takes
// for an uninitialised read; every lane is written either way.
SCALER_TARGET void InterpolateBlocks(const uint8_t* srow, uint8_t* out, int64_t n) {
  const __mmask64 kAll = ~__mmask64(0);
  const int64_t blocks = (n + 15) / 16;
  for (int64_t b = 0; b < blocks; ++b) {
    const ColumnBlock& k = g_blocks[size_t(b)];
    const __m512i window = _mm512_maskz_loadu_epi8(k.window, srow + k.base);
    const __m512i l = _mm512_maskz_permutexvar_epi8(kAll, _mm512_load_si512(k.left), window);
    const __m512i r = _mm512_maskz_permutexvar_epi8(kAll, _mm512_load_si512(k.right), window);
    // Channel bytes 0-31 and 32-47 of the 16 columns.
    const __m512i l0 = _mm512_maskz_cvtepu8_epi16(__mmask32(~0u), _mm512_maskz_extracti64x4_epi64(__mmask8(0xF), l, 0));
    const __m512i r0 = _mm512_maskz_cvtepu8_epi16(__mmask32(~0u), _mm512_maskz_extracti64x4_epi64(__mmask8(0xF), r, 0));
    const __m256i l1 = _mm256_maskz_cvtepu8_epi16(__mmask16(0xFFFF), _mm512_maskz_extracti32x4_epi32(__mmask8(0xF), l, 2));
    const __m256i r1 = _mm256_maskz_cvtepu8_epi16(__mmask16(0xFFFF), _mm512_maskz_extracti32x4_epi32(__mmask8(0xF), r, 2));
    const __m512i w0 = _mm512_load_si512(k.w);
    const __m256i w1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(k.w + 32));
    const __m512i v0 = _mm512_add_epi16(
        l0, _mm512_mulhi_epi16(_mm512_slli_epi16(_mm512_sub_epi16(r0, l0), 2), w0));
    const __m256i v1 = _mm256_add_epi16(
        l1, _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_sub_epi16(r1, l1), 2), w1));
    uint8_t* o = out + b * 48;
    const int64_t bytes = std::min<int64_t>(n - b * 16, 16) * 3;
    if (bytes == 48) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm512_maskz_cvtepi16_epi8(__mmask32(~0u), v0));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 32), _mm256_maskz_cvtepi16_epi8(__mmask16(0xFFFF), v1));
    } else {
      alignas(64) uint8_t last[48];
      _mm256_store_si256(reinterpret_cast<__m256i*>(last), _mm512_maskz_cvtepi16_epi8(__mmask32(~0u), v0));
      _mm_store_si128(reinterpret_cast<__m128i*>(last + 32), _mm256_maskz_cvtepi16_epi8(__mmask16(0xFFFF), v1));
      std::memcpy(o, last, size_t(bytes));
    }
  }
}
#endif

// One source row sampled at every destination column: the pixel and its
// right neighbour weighed by the fraction, (l * (16384 - w) + r * w) >> 14,
// which is l + ((r - l) * w >> 14) with the shift rounding down.
void InterpolateRow(const ScaleJob& job, const uint8_t* srow, uint8_t* out) {
  const ColumnSample* col = g_columns.data();
  const int64_t n = job.dst_width;
#ifdef SCALER_AVX512
  if (!g_blocks.empty()) {
    InterpolateBlocks(srow, out, n);
    return;
  }
#endif
  if (job.bpp == 3) {
    for (int64_t c = 0; c < n; ++c) {
      const uint8_t* l = srow + col[c].left;
      const uint8_t* r = l + col[c].right;
      const int32_t w = col[c].w;
      out[c * 3] = uint8_t(l[0] + (((r[0] - l[0]) * w) >> 14));
      out[c * 3 + 1] = uint8_t(l[1] + (((r[1] - l[1]) * w) >> 14));
      out[c * 3 + 2] = uint8_t(l[2] + (((r[2] - l[2]) * w) >> 14));
    }
    return;
  }
  for (int64_t c = 0; c < n; ++c) {
    const uint8_t* l = srow + col[c].left;
    out[c] = uint8_t(l[0] + (((l[col[c].right] - l[0]) * col[c].w) >> 14));
  }
}

int HQGrpModifyCopyThread(const ScaleJob& job, ScalerRowShare share, RowBuffers& buffers) {
  const size_t bytes = size_t(job.dst_width) * job.bpp;
  uint8_t* upper_buf = buffers.a.data();
  uint8_t* lower_buf = buffers.b.data();
  int64_t upper_row = -1, lower_row = -1;  // source rows the buffers hold
  for (int i = share.first; i < share.end; ++i) {
    const int64_t y = job.Y0 + i * job.K;
    const int64_t upper = y >> 14;
    const int64_t lower = std::min(upper + 1, job.src_bottom);
    const int f = int((y >> 6) & 255);
    uint8_t* drow = PageRow(*job.dst, int32_t(job.dst_top + i)) + job.dst_left * job.bpp;
    if (job.F == kOne) {
      const int64_t off = (job.X0 >> 14) * job.bpp;
      RowBlend(drow, SourceRow(job, lower) + off, SourceRow(job, upper) + off, bytes, f);
      continue;
    }
    if (upper == lower_row) {
      std::swap(upper_buf, lower_buf);
      std::swap(upper_row, lower_row);
    }
    if (upper != upper_row) {
      InterpolateRow(job, SourceRow(job, upper), upper_buf);
      upper_row = upper;
    }
    if (lower != lower_row) {
      InterpolateRow(job, SourceRow(job, lower), lower_buf);
      lower_row = lower;
    }
    RowBlend(drow, lower_buf, upper_buf, bytes, f);
  }
  return 0;
}

// ---- worker pool -------------------------------------------------------------

// Started once and never torn down: the workers sleep on it until the
// process ends, so nothing is joined or destroyed at exit.
struct WorkerPool {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable done;
  std::vector<std::thread> threads;
  uint64_t generation = 0;
  int share_count = 0;
  int pending = 0;
  const ScaleJob* job = nullptr;
  ScalerRowShare shares[kMaxWorkers];
};
WorkerPool* g_pool = nullptr;

void WorkerMain(WorkerPool* pool, int index) {
  uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(pool->mutex);
  for (;;) {
    pool->wake.wait(lock, [&] { return pool->generation != seen; });
    seen = pool->generation;
    if (index >= pool->share_count) continue;
    const ScaleJob* job = pool->job;
    const ScalerRowShare share = pool->shares[index];
    lock.unlock();
    HQGrpModifyCopyThread(*job, share, g_buffers[index]);
    lock.lock();
    if (--pool->pending == 0) pool->done.notify_one();
  }
}

void RunOnWorkers(const ScaleJob& job, const std::vector<ScalerRowShare>& shares) {
  if (!g_pool) g_pool = new WorkerPool;
  WorkerPool* pool = g_pool;
  std::unique_lock<std::mutex> lock(pool->mutex);
  while (pool->threads.size() < shares.size()) {
    pool->threads.emplace_back(WorkerMain, pool, int(pool->threads.size()));
  }
  pool->job = &job;
  for (size_t k = 0; k < shares.size(); ++k) pool->shares[k] = shares[k];
  pool->share_count = int(shares.size());
  pool->pending = int(shares.size());
  ++pool->generation;
  pool->wake.notify_all();
  pool->done.wait(lock, [&] { return pool->pending == 0; });
  pool->job = nullptr;
}

}  // namespace

int ScalerWorkersFor(int processors) {
  if (processors >= 8) return 8;
  if (processors >= 4) return 4;
  if (processors >= 2) return 2;
  return 1;
}

void SetScalerWorkers(int workers) { g_worker_override = std::clamp(workers, 0, kMaxWorkers); }

std::vector<ScalerRowShare> ScalerRowShares(int rows, int workers) {
  std::vector<ScalerRowShare> shares;
  if (rows <= 0 || workers <= 0) return shares;
  const int each = rows / workers;
  for (int k = 0; k < workers; ++k) {
    shares.push_back({k * each, k == workers - 1 ? rows : (k + 1) * each});
  }
  return shares;
}

int HQGrpModifyCopy(PageId src, Rect src_rect, PageId dst, Rect dst_rect, double x_scale,
                    double y_scale) {
  if (!std::isfinite(x_scale) || !(x_scale > 0) || !std::isfinite(y_scale) || !(y_scale > 0)) {
    return 1;
  }
  const double fx = kOne / x_scale, fy = kOne / y_scale;
  if (!(fx < 2147483648.0) || !(fy < 2147483648.0)) return 1;
  Page* s = GetPage(src);
  Page* d = GetPage(dst);
  if (!s || !d) return 1;
  if (s->is8bit != d->is8bit) {
    std::fputs("HQGrpModifyCopy NotSupportFormat\n", stderr);
    return 1;
  }

  // Centres come from the rectangles as given, before clipping.
  const int64_t scx = int64_t(src_rect.x) + src_rect.w / 2;
  const int64_t scy = int64_t(src_rect.y) + src_rect.h / 2;
  const int64_t dcx = int64_t(dst_rect.x) + dst_rect.w / 2;
  const int64_t dcy = int64_t(dst_rect.y) + dst_rect.h / 2;
  Rect sc = src_rect, dc = dst_rect;
  if (ClipRectToSize(s->width, s->height, sc) || ClipRectToSize(d->width, d->height, dc)) return 0;

  ScaleJob job;
  job.dst = d;
  job.bpp = PageBytesPerPixel(*s);
  job.F = int64_t(fx);
  job.K = int64_t(fy);
  job.src_left = sc.x;
  job.src_top = sc.y;
  job.src_right = int64_t(sc.x) + sc.w - 1;
  job.src_bottom = int64_t(sc.y) + sc.h - 1;

  // Columns whose sample lies left of the source, or past its last column
  // (where the right neighbour would be missing), are dropped; a sample on
  // the last column itself has weight 0 for its neighbour and stays.
  int64_t left = dc.x, width = dc.w;
  int64_t X0 = scx * kOne + job.F / 2 - job.F * (dcx - left) - kOne / 2;
  while (width > 0 && X0 < job.src_left * kOne) {
    ++left;
    --width;
    X0 += job.F;
  }
  while (width > 0 && X0 + job.F * (width - 1) > job.src_right * kOne) --width;
  int64_t top = dc.y, rows = dc.h;
  int64_t Y0 = scy * kOne + job.K / 2 - job.K * (dcy - top) - kOne / 2;
  while (rows > 0 && Y0 < job.src_top * kOne) {
    ++top;
    --rows;
    Y0 += job.K;
  }
  while (rows > 0 && Y0 + job.K * (rows - 1) > job.src_bottom * kOne) --rows;
  if (width == 0 || rows == 0) return 0;
  job.dst_left = left;
  job.dst_top = top;
  job.dst_width = width;
  job.X0 = X0;
  job.Y0 = Y0;

  // Scaling a page into itself reads a copy, so no worker sees rows that
  // another has already written.
  std::vector<uint8_t> snapshot;
  if (s == d) {
    snapshot.assign(PageRow(*s, sc.y), PageRow(*s, sc.y) + size_t(sc.h) * s->stride);
    job.src_base = snapshot.data();
    job.src_row_origin = sc.y;
  } else {
    job.src_base = s->bits;
    job.src_row_origin = 0;
  }
  job.src_stride = s->stride;

  int workers = 1;
  if (rows >= kThreadedRows) {
    workers = g_worker_override ? g_worker_override : ScalerWorkersFor(GetProcessorCount());
  }
  const std::vector<ScalerRowShare> shares = ScalerRowShares(int(rows), workers);
  if (job.F != kOne) {
    MakeColumns(job);
    MakeColumnBlocks(job);
    const size_t bytes = size_t(width) * job.bpp + 16;
    for (size_t k = 0; k < shares.size(); ++k) {
      if (g_buffers[k].a.size() < bytes) g_buffers[k].a.resize(bytes);
      if (g_buffers[k].b.size() < bytes) g_buffers[k].b.resize(bytes);
    }
  }
  if (workers == 1) {
    HQGrpModifyCopyThread(job, shares[0], g_buffers[0]);
  } else {
    RunOnWorkers(job, shares);
  }
  return 0;
}
