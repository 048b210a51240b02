// The layer stack of one live frame: the run's stack at the frame's authored time.
//
// Keyframed parameters take their sampled values and live values (the audio-driven values or
// the front end's override snapshot the frame loop chose) beat keyframes. Only the enabled
// items of the stack count: a track or a live value whose target is disabled, deleted or in
// an inactive mask is skipped, without sampling its keyframes. The run's own stack is never
// changed; every call works on copies and returns a new list.
#pragma once

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "animation/sampling.h"
#include "renderer/stack/stack_items.h"

namespace quorvane::live {

// Live values of a frame: target id -> (parameter path -> number).
using LiveParameterOverrides =
    std::unordered_map<std::string, std::unordered_map<std::string, double>>;

// The stack pruned of disabled items, the tracks of its enabled items sampled at
// `sample_time`, the overrides laid over the sampled values (a NaN or infinite number
// becomes JSON null) and the values written into the items, pruned again (so an `enabled`
// of false removes its item). A sampling failure fails with "Invalid keyframe interpolation
// for track '<id>' (effect '<effect>', parameter '<path>') at <time, six decimals>s:
// <sampler's text>".
std::expected<std::vector<renderer::StackItem>, std::string> sample_live_frame_stack(
    std::span<const animation::AnimationTrack> tracks,
    const std::vector<renderer::StackItem>& items, double sample_time,
    const LiveParameterOverrides* overrides);

}  // namespace quorvane::live
