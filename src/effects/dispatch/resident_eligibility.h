// Whether an effect may be offered to `execute_effect_resident` at all: a match on the
// effect type and, for the umbrella types, on the sub-kind named by the string member
// `effectType` of the parameters (absent or not a string: false). Most kinds are decided
// by name; a few read their record (from a copy of the parameters) and test one or two
// values that select a path the GPU arm lacks. A record that does not read gives false
// (reaction_diffusion: true, so that the executor reports the reading error). Never fails.
// fft_eq and resolution are answered by the stack renderer's own check, not here.
#pragma once

#include <string_view>

#include "json/value.h"

namespace quorvane::effects {

bool resident_kind_eligible(std::string_view effect_type, const json::Value& parameters);

// Whether the parameters ask for earlier frames: `usesTemporalFrames` or `temporalFrames`
// true (or a positive count), a `temporalMode` other than "", "none" and "off", or
// `temporal.enabled` true / `temporal.frames` positive.
bool effect_uses_temporal_frames(const json::Value& parameters);

// Pixelate's GPU path averages cells; only the "median" sample needs the CPU path.
bool pixelate_sample_allows_gpu(const json::Value& parameters);

}  // namespace quorvane::effects
