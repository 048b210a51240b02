// Whether a pixel sort may run in the GPU streamline lane, and so stay in the resident GPU
// batch of the stack renderer.
//
// The lane sorts whole frames along a vector field on the GPU and reproduces only a narrow
// part of the effect's settings, so the gate is strict: every setting whose result the lane
// would not reproduce sends the effect to the CPU path. The lane is opt-in. Environment
// switches, read afresh on every call (a switch is set when the variable is present and its
// value is valid UTF-8, whatever the value says, "0" and the empty text included):
//
//   TROSSENIK_ENABLE_GPU_FULL_IMAGE       the lane may be considered at all
//   TROSSENIK_DISABLE_GPU_TRACE           the lane is unavailable (no GPU context is built)
//   TROSSENIK_PIXEL_SORT_GPU_TRACE_MAX_ITER  the lane's pass budget (a number)
//   TROSSENIK_PIXEL_SORT_GPU_TRACE_DEBUG  each decision is written to standard error as one
//                                         line: "[gpu_trace_enabled] rejected: <detail>" or
//                                         "[gpu_trace_enabled] ENGAGED for path_mode=<mode>"
//
// None of these functions fails: a refusal is an ordinary false.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "effects/pixel_sort/pixel_sort_parameters.h"
#include "json/value.h"

namespace quorvane::effects {

// The sort key a channel name selects. Codes 0 and 10 are never produced.
enum class SortKeyCode : uint32_t {
  hue = 1,
  saturation = 2,
  brightness = 3,  // also every name not in the list, the empty name included
  red = 4,
  green = 5,
  blue = 6,
  intensity = 7,
  minimum = 8,
  alpha = 9,
  random = 11,
};

// Exact, case-sensitive match of the whole name ("Hue" is brightness).
SortKeyCode parse_sort_key(std::string_view name);

// False when TROSSENIK_DISABLE_GPU_TRACE is set; otherwise whether the process-wide GPU
// context exists (built on first use).
bool gpu_trace_lane_available();

// The record tests of the gate (path mode, sort key, streamlines, interval mode and length,
// random offset, mirror and only-sorted, quantity, post-passes), in that order: the detail
// of the first that refuses, or none when the record suits the lane. Reads no environment.
std::optional<std::string> gpu_trace_record_refusal(const PixelSortParameters& p,
                                                    uint32_t sort_key);

// The lane's pass budget from TROSSENIK_PIXEL_SORT_GPU_TRACE_MAX_ITER, read on every call:
// a valid UTF-8 unsigned 32-bit decimal (an optional leading "+", digits only) gives
// max(value, 2) capped at 4096; anything else, unset included, gives 256.
uint32_t gpu_trace_max_iterations();

// The gate: the opt-in switch, the lane's availability, then the record tests.
bool gpu_trace_enabled(const PixelSortParameters& p, uint32_t sort_key);

// The residency check of the stack renderer: reads the record from the effect's
// `parameters` (a failed read answers false and reports nothing), refuses the path modes
// "image_gradient" and "image_isophote" (exact), and otherwise asks `gate` (the lane's gate
// unless a caller names another) with the sort key of `sortBy`. The record is used as read,
// without the dispatch's completion.
using PixelSortGate = bool (*)(const PixelSortParameters&, uint32_t);
bool pixel_sort_can_run_resident(const qj::Value& parameters,
                                 PixelSortGate gate = gpu_trace_enabled);

}  // namespace quorvane::effects
