// The rotated, compacted scan of the sonification effect: the frame is resampled along a
// grid turned by the scan angle, and only the grid positions that fall inside the frame
// enter one stream, row after row. The plan (built on the CPU) lists, for every rotated row,
// the span of its kept positions and its offset in the stream, then for every source row the
// span of pixels the rotated grid covers. The GPU gather and restore passes and the audio
// side of the effect cut the same stream from it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "gpu/sonification/sonification_blocks.h"

namespace quorvane::gpu {

// (start x, end x exclusive, offset of the first kept position in the stream, 0).
using ScanSpan = std::array<uint32_t, 4>;

struct RowSpans {
  std::vector<ScanSpan> spans;
  uint64_t total = 0;
};

struct SonificationScanPlan {
  std::vector<ScanSpan> rows;  // rotated height forward spans, then source height inverse spans
  ScanParams params;
  uint32_t stream_length = 0;
  uint32_t rotated_width = 0;
  uint32_t rotated_height = 0;
};

// For each row of grid B (bw x bh), the positions whose mapped position lies inside
// rectangle A (aw x ah), with c and s the rotation's cosine and sine.
RowSpans sonification_scan_row_spans(uint32_t aw, uint32_t ah, uint32_t bw, uint32_t bh, float c,
                                     float s);

// The rotated size ceil(|s| h + |c| w) x ceil(|c| h + |s| w) of a frame turned by `angle_deg`.
std::array<uint32_t, 2> rotated_scan_size(uint32_t width, uint32_t height, float angle_deg);

SonificationScanPlan build_sonification_scan_plan(uint32_t width, uint32_t height,
                                                  float angle_deg);

}  // namespace quorvane::gpu
