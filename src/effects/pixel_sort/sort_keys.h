// The pixel sort's key values and the resolved copy of its record.
//
// A pixel is a packed 32-bit word, red in the lowest byte. Sorting compares key value ×
// direction (+1 or −1) as signed integers, so a descending sort is an ascending sort of
// negated keys.
#pragma once

#include <cstdint>

#include "effects/pixel_sort/gpu_trace_gate.h"
#include "effects/pixel_sort/pixel_sort_parameters.h"

namespace quorvane::effects {

// Hue in whole degrees 0..359 (0 for greys).
int32_t pixel_hue(uint32_t packed);

// The key value of a packed pixel for a key code: hue 0..359, saturation 0..255,
// brightness max(R, G, B), red, green, blue, intensity R + G + B, minimum min(R, G, B),
// alpha; 0 for every other code (random included).
int32_t sort_key_value(uint32_t code, uint32_t packed);

// The record as every stage after the driver reads it: wavelength, amplitude and the rain
// noise amplitude turned from percent of min(width, height) into pixels (their units then
// read "px"), the trigger "matchSort" replaced by the sort key it follows ("random" follows
// as "brightness"), and both thresholds scaled from percent into the trigger key's units
// (× 3.6 for hue, × 7.65 for intensity, × 2.55 otherwise).
PixelSortParameters resolve_pixel_sort_parameters(const PixelSortParameters& p);

}  // namespace quorvane::effects
