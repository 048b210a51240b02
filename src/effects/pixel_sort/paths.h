// Pixel sort paths: which pixels are sorted together and in which order. Paths arrive as a
// segment list (one-pixel-wide pixel paths), become one sort run per segment, widened by a
// square brush when the thickness is 2 or more.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "effects/pixel_sort/pixel_sort_parameters.h"
#include "effects/pixel_sort/sort_run.h"

namespace quorvane::effects {

struct PixelPosition {
  uint32_t x = 0;
  uint32_t y = 0;
};

// Flat positions and offsets starting with 0, one more offset than segments.
struct SegmentList {
  std::vector<PixelPosition> positions;
  std::vector<uint32_t> offsets{0};
  size_t segment_count() const { return offsets.size() - 1; }
};

// Paths of a generator, in order; each path a list of positions.
using GeneratedPaths = std::vector<std::vector<PixelPosition>>;

// Keeps, path by path, the positions inside the frame that no earlier path took (appended
// as one segment when any remain); then every free pixel becomes a one-pixel segment, rows
// top to bottom.
SegmentList collect_path_segments(const GeneratedPaths& paths, uint32_t width, uint32_t height);

// The brush thickness from `intervalThickness` and its unit ("percent" or "%" of
// min(width, height)): rounded half away from zero, below 2 gives 1, above 500 gives 500.
uint32_t path_thickness(const PixelSortParameters& p);
// The same rounding before the limits (NaN as 0).
int64_t rounded_thickness(const PixelSortParameters& p);

// One entry of one run per segment; with thickness >= 2 the square brush of side
// 2⌊T/2⌋ + 1 is stamped along each segment, first path wins, crowded segments give empty
// runs, and leftover pixels form one last run in row-major order.
SortPathList build_path_intervals(const SegmentList& segments, uint32_t width, uint32_t thickness,
                                  std::span<const uint32_t> pixels);

// The four cardinal path builders: one path per row (left to right or right to left) or per
// column (top to bottom or bottom to top), each one run of opaque pixels.
SortPathList cardinal_paths_rows_forward(uint32_t width, uint32_t height, std::span<const uint32_t> pixels);
SortPathList cardinal_paths_rows_reverse(uint32_t width, uint32_t height, std::span<const uint32_t> pixels);
SortPathList cardinal_paths_columns_forward(uint32_t width, uint32_t height,
                                            std::span<const uint32_t> pixels);
SortPathList cardinal_paths_columns_reverse(uint32_t width, uint32_t height,
                                            std::span<const uint32_t> pixels);

// The path list of the record's path mode (resolved copy); empty for a frame below 1 × 1.
SortPathList build_pixel_sort_paths(const PixelSortParameters& p, std::span<const uint32_t> pixels);
SortPathList build_linear_paths(const PixelSortParameters& p, std::span<const uint32_t> pixels);

// The clockwise spiral from the top-left corner inwards: the pixels in spiral order and,
// for every image pixel, its place in that order.
struct SpiralPixels {
  std::vector<uint8_t> pixels;
  std::vector<uint32_t> index_map;
};
SpiralPixels linearize_spiral(std::span<const uint8_t> pixels, uint32_t width, uint32_t height);
std::vector<uint8_t> unspiral_pixels(uint32_t width, uint32_t height, std::span<const uint8_t> spiral,
                                     std::span<const uint32_t> index_map);

}  // namespace quorvane::effects
