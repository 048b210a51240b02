// The per-channel opacity of a layer composite.
#pragma once

namespace quorvane::renderer {

// Opacity per channel; a channel not given is 1.0 (full). Null or a non-number in a channel
// is an error, not the default. Written as {"red":..,"green":..,"blue":..,"alpha":..}.
struct ChannelOpacity {
  float red = 1.0f;
  float green = 1.0f;
  float blue = 1.0f;
  float alpha = 1.0f;
  bool operator==(const ChannelOpacity&) const = default;
};

}  // namespace quorvane::renderer
