#include "effects/runtime/separable_passes.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include <immintrin.h>

#include "effects/runtime/parallel.h"

// Results must equal the scalar sums to the bit: no multiply-add contraction (the AVX-512
// instruction sets bring fused multiply-add).
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#else
#pragma GCC optimize("fp-contract=off")
// Neighbouring taps of the horizontal sums read overlapping vectors; carrying them from tap to
// tap (predictive commoning) spills them to the stack and reloads them, which is slower than
// loading each one from the row again.
#pragma GCC optimize("no-predictive-commoning")
#endif

// The vectors never cross a call (every helper is inlined), so the ABI of passing them
// without the wider instruction sets does not arise.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace quorvane::effects::runtime {

namespace {

// Clamps to 0..255 (NaN to 0) and rounds half up, as the vector store does.
inline uint8_t round_byte(float v) {
  v = v > 0.0f ? v : 0.0f;
  v = v < 255.0f ? v : 255.0f;
  const int i = static_cast<int>(v);
  return static_cast<uint8_t>(i + (v - static_cast<float>(i) >= 0.5f ? 1 : 0));
}

#define QV_VINLINE [[gnu::always_inline]] inline

namespace passes_sse2 {
#define QV_LANES 4
#include "effects/runtime/separable_passes_lanes.inc"
#undef QV_LANES
}  // namespace passes_sse2

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace passes_avx2 {
#define QV_LANES 8
#include "effects/runtime/separable_passes_lanes.inc"
#undef QV_LANES
}  // namespace passes_avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512dq,avx512bw,avx512vl,avx512vbmi"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512bw,avx512vl,avx512vbmi")
#endif
namespace passes_avx512 {
#define QV_LANES 16
#include "effects/runtime/separable_passes_lanes.inc"
#undef QV_LANES
}  // namespace passes_avx512
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#undef QV_VINLINE

using HorizontalRow = void (*)(const uint8_t*, size_t, const float*, size_t, float*, uint8_t*);
using VerticalTile = void (*)(const uint8_t*, size_t, size_t, const float*, size_t, size_t,
                              size_t, size_t, size_t, float*, uint8_t*);

__attribute__((target("avx2"))) void horizontal_avx2(const uint8_t* row, size_t width,
                                                     const float* w, size_t count, float* padded,
                                                     uint8_t* out) {
  passes_avx2::Lanes::horizontal_row(row, width, w, count, padded, out);
}
__attribute__((target("avx512f,avx512dq,avx512bw,avx512vl,avx512vbmi"))) void horizontal_avx512(
    const uint8_t* row, size_t width, const float* w, size_t count, float* padded, uint8_t* out) {
  passes_avx512::Lanes::horizontal_row(row, width, w, count, padded, out);
}
__attribute__((target("avx2"))) void vertical_avx2(const uint8_t* src, size_t stride, size_t rows,
                                                   const float* w, size_t count, size_t y0,
                                                   size_t y1, size_t k0, size_t k1, float* buf,
                                                   uint8_t* out) {
  passes_avx2::Lanes::vertical_tile(src, stride, rows, w, count, y0, y1, k0, k1, buf, out);
}
__attribute__((target("avx512f,avx512dq,avx512bw,avx512vl,avx512vbmi"))) void vertical_avx512(
    const uint8_t* src, size_t stride, size_t rows, const float* w, size_t count, size_t y0,
    size_t y1, size_t k0, size_t k1, float* buf, uint8_t* out) {
  passes_avx512::Lanes::vertical_tile(src, stride, rows, w, count, y0, y1, k0, k1, buf, out);
}

using Unsharp = void (*)(const uint8_t*, const uint8_t*, size_t, float, float, uint8_t*);
__attribute__((target("avx2"))) void unsharp_avx2(const uint8_t* src, const uint8_t* blurred,
                                                  size_t n, float threshold, float amount,
                                                  uint8_t* out) {
  passes_avx2::Lanes::unsharp(src, blurred, n, threshold, amount, out);
}
__attribute__((target("avx512f,avx512dq,avx512bw,avx512vl,avx512vbmi"))) void unsharp_avx512(
    const uint8_t* src, const uint8_t* blurred, size_t n, float threshold, float amount,
    uint8_t* out) {
  passes_avx512::Lanes::unsharp(src, blurred, n, threshold, amount, out);
}



// The entry point of `level` among one routine's three builds.
template <class Fn>
Fn for_level(SimdLevel level, Fn avx512, Fn avx2, Fn baseline) {
  switch (level) {
    case SimdLevel::avx512:
      return avx512;
    case SimdLevel::avx2:
      return avx2;
    case SimdLevel::baseline:
      break;
  }
  return baseline;
}

// A worker's scratch floats, kept between calls so that passes allocate nothing per block.
// Each worker's buffer is a heap block listed in one process-wide table while its thread
// lives, so the buffer is always reachable from a global, not only from the thread's own
// storage (which a leak checker may not scan).
class WorkerScratch {
public:
  WorkerScratch() : buf_(std::make_unique<std::vector<float>>()) {
    std::lock_guard lock(table_mutex());
    table().push_back(buf_.get());
  }
  ~WorkerScratch() {
    std::lock_guard lock(table_mutex());
    auto& t = table();
    t.erase(std::find(t.begin(), t.end(), buf_.get()));
  }
  WorkerScratch(const WorkerScratch&) = delete;
  WorkerScratch& operator=(const WorkerScratch&) = delete;

  float* get(size_t count) {
    // Grown outside the table's lock: only this thread touches its own buffer.
    if (buf_->size() < count) buf_->resize(count);
    return buf_->data();
  }

private:
  static std::mutex& table_mutex() {
    static auto* m = new std::mutex();
    return *m;
  }
  static std::vector<std::vector<float>*>& table() {
    static auto* t = new std::vector<std::vector<float>*>();
    return *t;
  }

  std::unique_ptr<std::vector<float>> buf_;
};

float* scratch(size_t count) {
  thread_local WorkerScratch buf;
  return buf.get(count);
}

// Rows a vertical tile covers, and the float bytes its loaded rows may take (a part of a
// core's second-level cache).
constexpr size_t kTileRows = 32;
constexpr size_t kTileBytes = 384 * 1024;

}  // namespace

void weighted_pass_horizontal(const uint8_t* src, uint32_t width, uint32_t rows,
                              std::span<const float> weights, uint8_t* out, SimdLevel level) {
  if (width == 0 || rows == 0 || weights.empty()) return;
  const HorizontalRow row_fn = for_level<HorizontalRow>(
      level, horizontal_avx512, horizontal_avx2, passes_sse2::Lanes::horizontal_row);
  const size_t count = weights.size();
  const size_t padded = (static_cast<size_t>(width) + count / 2 * 2) * 4;
  const size_t stride = static_cast<size_t>(width) * 4;
  parallel_rows(width, rows, [&](size_t y0, size_t y1) {
    float* buf = scratch(padded);
    for (size_t y = y0; y < y1; ++y) {
      row_fn(src + y * stride, width, weights.data(), count, buf, out + y * stride);
    }
  });
}

namespace {

// The vertical pass of `src` tile by tile into `out`, each tile handed to `after(y0, y1, k0,
// k1)` as soon as it is written (while it is still in the cache).
template <class After>
void vertical_tiles(const uint8_t* src, uint32_t width, uint32_t rows,
                    std::span<const float> weights, uint8_t* out, SimdLevel level,
                    const After& after) {
  const VerticalTile tile_fn = for_level<VerticalTile>(
      level, vertical_avx512, vertical_avx2, passes_sse2::Lanes::vertical_tile);
  const size_t count = weights.size();
  const size_t stride = static_cast<size_t>(width) * 4;
  const size_t tile_rows = std::min<size_t>(kTileRows, rows);
  const size_t loaded = tile_rows + count - 1;
  // Lanes per tile: whole blocks of 16 pixels that keep the loaded rows within the budget.
  size_t lanes = kTileBytes / (loaded * sizeof(float)) / 64 * 64;
  lanes = std::clamp<size_t>(lanes, 64, stride);
  const size_t strips = (stride + lanes - 1) / lanes;
  const size_t bands = (rows + tile_rows - 1) / tile_rows;
  parallel_ranges(strips * bands, 1, [&](size_t t0, size_t t1) {
    for (size_t t = t0; t < t1; ++t) {
      const size_t y0 = t / strips * tile_rows;
      const size_t y1 = std::min<size_t>(y0 + tile_rows, rows);
      const size_t k0 = t % strips * lanes;
      const size_t k1 = std::min(k0 + lanes, stride);
      float* buf = scratch((y1 - y0 + count - 1) * (k1 - k0));
      tile_fn(src, stride, rows, weights.data(), count, y0, y1, k0, k1, buf, out);
      after(y0, y1, k0, k1);
    }
  });
}

Unsharp unsharp_for(SimdLevel level) {
  return for_level<Unsharp>(level, unsharp_avx512, unsharp_avx2, passes_sse2::Lanes::unsharp);
}

}  // namespace

void weighted_pass_vertical(const uint8_t* src, uint32_t width, uint32_t rows,
                            std::span<const float> weights, uint8_t* out, SimdLevel level) {
  if (width == 0 || rows == 0 || weights.empty()) return;
  vertical_tiles(src, width, rows, weights, out, level, [](size_t, size_t, size_t, size_t) {});
}

void vertical_pass_unsharp(const uint8_t* mid, const uint8_t* src, uint32_t width, uint32_t rows,
                           std::span<const float> weights, float threshold, float amount,
                           uint8_t* out, SimdLevel level) {
  if (width == 0 || rows == 0 || weights.empty()) return;
  const Unsharp fn = unsharp_for(level);
  const size_t stride = static_cast<size_t>(width) * 4;
  vertical_tiles(mid, width, rows, weights, out, level,
                 [&](size_t y0, size_t y1, size_t k0, size_t k1) {
                   // Tiles start and end on whole pixels; the mask reads each blurred pixel
                   // before it writes the sharpened one in its place.
                   for (size_t y = y0; y < y1; ++y) {
                     uint8_t* o = out + y * stride + k0;
                     fn(src + y * stride + k0, o, (k1 - k0) / 4, threshold, amount, o);
                   }
                 });
}

void unsharp_pixels(const uint8_t* src, const uint8_t* blurred, size_t pixels, float threshold,
                    float amount, uint8_t* out, SimdLevel level) {
  const Unsharp fn = unsharp_for(level);
  parallel_ranges(pixels, 65536, [&](size_t p0, size_t p1) {
    fn(src + p0 * 4, blurred + p0 * 4, p1 - p0, threshold, amount, out + p0 * 4);
  });
}

}  // namespace quorvane::effects::runtime
