// Per-pixel field segment records (the cells a short walk along the field crosses, forward
// and backward, as the GPU field pass writes them) and their stitching into whole
// streamlines on the CPU.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "effects/pixel_sort/paths.h"
#include "effects/pixel_sort/pixel_sort_parameters.h"
#include "effects/pixel_sort/vector_field.h"
#include "gpu/pixel_sort/field_segments_gpu.h"

namespace quorvane::effects {

using gpu::kNoCell;
using gpu::PixelSegment;

// The walker over segment records: follows a record's cells in the walk's direction, hops
// to the last delivered cell after eight, and ends at an empty, own, out-of-range or
// disabled cell, after eight cells of a record without a delivery, or when the budget of
// (width + height) × 4 cells is spent.
class PixelSegmentWalker final : public StreamlineWalker {
 public:
  PixelSegmentWalker(std::span<const PixelSegment> records, uint32_t width, uint32_t height);
  bool reset(uint32_t x, uint32_t y, float sign) override;
  std::optional<StreamlinePixel> next() override;

 private:
  std::span<const PixelSegment> records_;
  uint32_t width_;
  uint64_t pixels_, budget_ = 0, start_budget_;
  bool forward_ = true, ended_ = true, moved_ = false;
  uint32_t current_ = 0, last_ = 0, slot_ = 0;
};

// Stitches the records into streamlines: each free pixel in seed order (row order, or
// bit-reversed with `continuousStreamlines`) walks its chains backward and forward,
// claiming cells (at most ⌊L / 2⌋ a direction without continuity); with continuity a chain
// may pass up to 31 claimed cells in a row. The "guided" style traces the records with the
// segment walker instead. A record count other than width × height gives no segments.
SegmentList streamlines_from_gpu_segments(const PixelSortParameters& p, std::span<const PixelSegment> records,
                                          uint32_t width, uint32_t height, uint32_t piece_length);

}  // namespace quorvane::effects
