#include "effects/runtime/blend_layer.h"

#include <span>

#include "pixel/blend.h"

namespace quorvane::effects::runtime {

std::vector<uint8_t> blend_layer_pixels(const uint8_t* base, size_t base_length,
                                        const uint8_t* layer, size_t layer_length,
                                        std::string_view mode, float opacity) {
  const size_t whole = base_length / 4 * 4;
  if (whole == 0) return std::vector<uint8_t>(base_length, 0);
  const std::span<const uint8_t> base_pixels(base, whole);
  const std::span<const uint8_t> layer_bytes(layer, layer == nullptr ? 0 : layer_length);
  // The compositor blends the pixels both inputs have and copies the base's bytes after
  // them; the trailing partial pixel lies outside `base_pixels` and is added as zeros.
  std::vector<uint8_t> out = pixel::blend_layer_pixels(
      base_pixels, layer_bytes, pixel::sanitize_opacity(opacity), mode);
  out.resize(base_length, 0);
  return out;
}

}  // namespace quorvane::effects::runtime
