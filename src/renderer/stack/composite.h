// Composite settings of one layer: the per-channel opacity that effect, group and 3D scene
// items carry, and the composite state that a parameter-update patch sets on a layer.
//
// Both are read leniently by key or by position: a key that names no member is skipped, a
// member given twice fails with "duplicate field". Numbers of any JSON kind become the
// nearest 32-bit float (beyond its range: an infinity of the sign); no range is enforced
// when reading, the render path clamps.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "json/record.h"
#include "pixel/channel_opacity.h"

namespace quorvane::renderer {

namespace qj = quorvane::json;

// The four composite properties of a layer as `update_effect_params` hands them in. The
// first three are required (checked in this order); channelOpacity absent or null is none,
// which clears a layer's per-channel opacity when the patch is applied.
struct LayerCompositeState {
  bool enabled = false;
  float opacity = 0.0f;
  std::string blendMode;
  std::optional<pixel::ChannelOpacity> channelOpacity;
  bool operator==(const LayerCompositeState&) const = default;
};

const qj::RecordDesc<LayerCompositeState>& describe(qj::tag<LayerCompositeState>);

// JSON null gives none.
std::expected<std::optional<pixel::ChannelOpacity>, std::string> parse_channel_opacity(const qj::Value& v);
std::expected<std::optional<LayerCompositeState>, std::string> parse_layer_composite_state(
    const qj::Value& v);

}  // namespace quorvane::renderer
