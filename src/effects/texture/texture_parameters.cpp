/*
 * Reads the texture record from JSON and makes copies whose pixel lengths suit a reduced render.
 * Both parse forms hand the value to the shared record reader.
 */
#include "effects/texture/texture_parameters.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace quorvane::effects {

std::expected<TextureParameters, std::string> parse_texture_parameters(const qj::Value& v) {
  return qj::from_value<TextureParameters>(v);
}

std::expected<TextureParameters, std::string> parse_texture_parameters(qj::Value&& v) {
  return qj::from_value<TextureParameters>(std::move(v));
}

namespace {

bool is_pixel_unit(std::string_view unit) {
  return unit.size() == 2 && (unit[0] == 'p' || unit[0] == 'P') &&
         (unit[1] == 'x' || unit[1] == 'X');
}

// An absent size stays absent, so the effect's own default still applies. Percent sizes are left
// alone because they already follow the size of the rendered frame.
void scale_size(std::optional<float>& size, const std::string& unit, float scale) {
  if (size && is_pixel_unit(unit)) *size *= scale;
}

}  // namespace

TextureParameters clone_texture_parameters(const TextureParameters& p, float scale) {
  // A NaN factor (which clamping would pass through) leaves the sizes unchanged.
  const float s = std::isnan(scale) ? 1.0f : std::clamp(scale, 0.0f, 1.0f);
  TextureParameters copy = p;
  scale_size(copy.featureSize, copy.featureSizeUnit, s);
  scale_size(copy.flowDepth, copy.flowDepthUnit, s);
  scale_size(copy.cellSize, copy.cellSizeUnit, s);
  scale_size(copy.tileSize, copy.tileSizeUnit, s);
  return copy;
}

}  // namespace quorvane::effects
