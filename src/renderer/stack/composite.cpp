/*
 * Declares the members of a layer's composite state once as a record description and reads JSON
 * through the generic record layer. A failed read comes back as the error text of the returned
 * expected.
 */
#include "renderer/stack/composite.h"

namespace quorvane::renderer {

const qj::RecordDesc<LayerCompositeState>& describe(qj::tag<LayerCompositeState>) {
  static const auto desc = qj::record<LayerCompositeState>("LayerCompositeState")
                               .field("enabled", &LayerCompositeState::enabled)
                               .required()
                               .field("opacity", &LayerCompositeState::opacity)
                               .required()
                               .field("blendMode", &LayerCompositeState::blendMode)
                               .required()
                               .field("channelOpacity", &LayerCompositeState::channelOpacity)
                               .optional();
  return desc;
}

std::expected<std::optional<pixel::ChannelOpacity>, std::string> parse_channel_opacity(
    const qj::Value& v) {
  return qj::from_value<std::optional<pixel::ChannelOpacity>>(v);
}

// There are three outcomes: an error, none for null, or a full state. An object without blendMode
// is an error, not a partly filled state.
std::expected<std::optional<LayerCompositeState>, std::string> parse_layer_composite_state(
    const qj::Value& v) {
  return qj::from_value<std::optional<LayerCompositeState>>(v);
}

}  // namespace quorvane::renderer
