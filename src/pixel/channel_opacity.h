// The per-channel opacity of a layer composite.
#pragma once

#include "json/record.h"

namespace quorvane::pixel {

// Opacity per channel; a channel not given is 1.0 (full). Null or a non-number in a channel
// is an error, not the default. Written as {"red":..,"green":..,"blue":..,"alpha":..}.
struct ChannelOpacity {
  float red = 1.0f;
  float green = 1.0f;
  float blue = 1.0f;
  float alpha = 1.0f;
  bool operator==(const ChannelOpacity&) const = default;
};

inline const json::RecordDesc<ChannelOpacity>& describe(json::tag<ChannelOpacity>) {
  static const auto desc = json::record<ChannelOpacity>("ChannelOpacity")
                               .field("red", &ChannelOpacity::red)
                               .field("green", &ChannelOpacity::green)
                               .field("blue", &ChannelOpacity::blue)
                               .field("alpha", &ChannelOpacity::alpha);
  return desc;
}

}  // namespace quorvane::pixel
