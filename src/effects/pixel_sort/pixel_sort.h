// The pixel sort effect on CPU-visible frames: paths over the frame, cut into intervals,
// each interval's pixels reordered by a sort key and finished, written back with their
// opacities, then the sorted boundaries antialiased.
//
// Environment switches, read on every call:
//   TROSSENIK_DISABLE_FAST_CARDINAL_PIXEL_SORT  (present, whatever its value) straight
//       one-pixel sorts along the four cardinal directions build their paths like any
//       other angle instead of one path per row or column.
//   TROSSENIK_DISABLE_GPU_SORT  (a valid UTF-8 value, "0" and "" included) runs of 256 to
//       1024 pixels are not sorted on the GPU. Otherwise, when such runs hold at least
//       65536 pixels together and a GPU exists, they are sorted there (stably, like the
//       CPU sort then); a GPU failure logs a warning and the CPU sorts them.
//   TROSSENIK_GPU_SORT_DEBUG  the run-length distribution goes to standard error.
//   TROSSENIK_ENABLE_GPU_ITERATIVE  (valid UTF-8) straight ("linear") and "perlin" sorts
//       order every run on the GPU first, when the longest run has 16 pixels or more and
//       the mean 32 or more: runs of up to 1024 pixels by the segmented sort, otherwise all
//       by the iterative compare-swap; a run longer than that sort orders keeps the lane off.
//   TROSSENIK_PHASE2_DEBUG  that lane's summary lines go to standard error.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/pixel_sort/paths.h"
#include "effects/pixel_sort/pixel_sort_parameters.h"
#include "effects/pixel_sort/sort_keys.h"

namespace quorvane::effects {

// +1 for "ascending", −1 for "descending", otherwise −1 when `inverse` is set.
int32_t pixel_sort_direction(const PixelSortParameters& resolved);

// The gradient table (packed colours) when `gradient` is set: the named gradient preset,
// else the built-in palette of that name (step stops at i / n), else the record's stops, in
// the colour space of `colorSpace` ("oklab", "hsl", otherwise RGB).
std::optional<std::array<uint32_t, 256>> pixel_sort_gradient_table(const PixelSortParameters& resolved);

// The fast cardinal path list when it applies (linear mode, thickness rounding below 2, an
// angle within 0.0001 rad of a cardinal direction, the switch not set), else none. The
// spiral buffer's rows (mode "linearSpiral", angle 0) take it too: the straight paths built
// otherwise are the same rows.
std::optional<SortPathList> fast_cardinal_paths(const PixelSortParameters& resolved,
                                                std::span<const uint32_t> pixels);

// The effect. `p` is the record as the dispatch completed it (frame size, angle in radians
// negated, origin in pixels). The output has the input's length.
std::vector<uint8_t> apply_pixel_sort(std::span<const uint8_t> pixels, const PixelSortParameters& p);

// The dispatch arm of the effect type "pixel_sort".
std::expected<CpuArmResult, std::string> run_pixel_sort_arm(const CpuArmCall& call);

}  // namespace quorvane::effects
