#pragma once
// `get_puppet_warp_mesh`: the puppet warp's triangle mesh for a canvas size and a set of
// effect parameters, as the JSON array the front end draws over the canvas: one
// {"rest", "deformed", "depthKey"} object per triangle, in ascending depth-key order.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "effects/puppet_warp/puppet_warp_parameters.h"
#include "shell/dispatcher.h"

namespace quorvane::commands {

inline constexpr uint32_t kMaxPuppetCanvasSide = 32768;
inline constexpr std::string_view kPuppetCanvasTooLarge =
    "Canvas dimensions exceed Puppet Warp limits";

// The answer text: "[]" below 2 pixels on a side; the limit error above 32768.
std::expected<std::string, std::string> puppet_warp_mesh_json(
    uint32_t width, uint32_t height, const effects::PuppetWarpParameters& params);

void register_puppet_warp_mesh_command(shell::Dispatcher& dispatcher);

}  // namespace quorvane::commands
