// Sort runs: the pixels taken along a pixel sort path, and the CPU stage that orders and
// finishes one run (quantity, shuffle or key sort, gradient colouring, smoothing, mirror,
// interval blur, feather, interval shift). Only the colour list changes; colour k of the
// finished run belongs at position k.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "effects/pixel_sort/pixel_sort_parameters.h"

namespace quorvane::effects {

struct SortPosition {
  int32_t x = 0;
  int32_t y = 0;
};

struct SortRun {
  std::vector<uint32_t> colours;        // packed RGBA8, red in the low byte
  std::vector<SortPosition> positions;  // same length as colours
  std::optional<std::vector<float>> opacities;  // absent: every pixel opaque
  bool partial_opacity = false;  // some opacity lay strictly between 0.001 and 0.999
};

// An ordered list of entries, each an ordered list of runs.
using SortPathList = std::vector<std::vector<SortRun>>;

// Appends one pixel: its colour and position, and its opacity clamped to [0, 1] (the
// opacity list is created, filled with 1.0 for earlier pixels, at the first opacity below
// 0.999; from then on opacities of 0.999 or more are stored as 1.0).
void push_sort_interval(SortRun& run, uint32_t colour, int32_t x, int32_t y, float opacity);

// The shared inputs of every run of one render.
struct SortContext {
  const PixelSortParameters* parameters = nullptr;  // the resolved copy
  uint32_t key = 3;                                 // sort key code
  bool stable = false;
  int32_t direction = 1;
  std::optional<std::array<uint32_t, 256>> gradient;  // packed colours
};

// Orders and finishes one run in place. A list in `slot_a` (first) or `slot_b` replaces
// the key sort for key codes other than 0 and 11; the slots read are emptied.
void process_sort_run(const SortContext& ctx, SortRun& run,
                      std::optional<std::vector<uint32_t>>* slot_a = nullptr,
                      std::optional<std::vector<uint32_t>>* slot_b = nullptr);

// Sorts colours by ascending key value × direction, keeping the order of equal products.
void stable_sort_by_key(std::vector<uint32_t>& colours, uint32_t key, int32_t direction);

}  // namespace quorvane::effects
