// Interval splitting: a path's run cut into the intervals that are sorted independently.
// Pixels that join no interval keep their place in the frame. Limits are jittered by a hash
// and the random mode's lengths drawn from a generator seeded by `intervalSeed` and the
// path's block of paths, so equal settings always cut equal intervals.
#pragma once

#include <cstdint>
#include <tuple>
#include <vector>

#include "effects/pixel_sort/pixel_sort_parameters.h"
#include "effects/pixel_sort/sort_run.h"

namespace quorvane::effects {

struct IntervalSettings {
  uint64_t group_size = 1;  // paths per block sharing their seeds; 0 acts as 1
  const PixelSortParameters* parameters = nullptr;  // the resolved copy
  float interval_length = 0.0f;  // pixels
  float length_variance = 0.0f;  // percent
  float min_length = 0.0f;       // pixels
  float max_length = 0.0f;       // pixels
  uint32_t mode = 1;             // 0 all, 1 threshold, 2 random
  uint32_t trigger_key = 3;
  uint32_t target = 0;  // 1 inclusive, 2 exclusive, 0 every pixel
};

// Whether a pixel may join an interval of current length `length`.
bool pixel_in_interval(uint32_t colour, float lower, float upper, int32_t length, int32_t lim_min,
                       uint32_t trigger_key, uint32_t target);

// (lim_min, lim_max, lim_len) for one interval.
std::tuple<int32_t, int32_t, int32_t> jitter_interval_limits(float random_offset, uint32_t seed,
                                                             float min_length, float max_length,
                                                             int32_t drawn_length,
                                                             uint32_t group_start);

// The intervals of the entry's first run, in path order.
std::vector<SortRun> split_run_into_intervals(const IntervalSettings& s, uint64_t path_index,
                                              const std::vector<SortRun>& entry);

}  // namespace quorvane::effects
