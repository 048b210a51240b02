/*
 * Looks up named gradients and converts them to one common stop form. The house gradient is tried
 * first, then the byte table, then the evenly sampled table, and the name list follows the same
 * order. Stops from the two tables come out opaque, with easing code 0.
 */
#include "effects/gradient_presets/gradient_presets.h"

namespace quorvane::effects::gradient {

namespace {

struct ByteStop {
  float position;
  uint8_t red, green, blue;
};
struct SampledColor {
  float red, green, blue;
};
struct BytePreset {
  std::string_view name;
  std::span<const ByteStop> stops;
};
// Samples store no position; it follows from the index, so their order matters.
struct SampledPreset {
  std::string_view name;
  std::span<const SampledColor> samples;  // nine, at positions i x 0.125
};

#include "effects/gradient_presets/preset_table.inc"

// The house gradient, written out.
constexpr GradientStop kQuorvane[] = {
    {0.0f, 1.0f, 0.0f, 0.964f, 1.0f, 0},       {0.2f, 0.0f, 0.0f, 0.0f, 1.0f, 0},
    {0.5f, 0.1333f, 0.1333f, 0.1333f, 1.0f, 0}, {0.8f, 0.0f, 0.0f, 0.0f, 1.0f, 0},
    {1.0f, 0.0f, 0.776f, 1.0f, 1.0f, 0},
};

}  // namespace

std::optional<std::vector<GradientStop>> gradient_preset_stops(std::string_view name) {
  if (name == "quorvane") return std::vector<GradientStop>(std::begin(kQuorvane), std::end(kQuorvane));
  for (const BytePreset& p : kBytePresets) {
    // The first match wins, so a name repeated later in the tables would be listed but
    // unreachable.
    if (p.name != name) continue;
    std::vector<GradientStop> out;
    out.reserve(p.stops.size());
    for (const ByteStop& s : p.stops) {
      // Bytes become 0..1 floats without any linearisation: 51 becomes 0.2.
      out.push_back({s.position, s.red / 255.0f, s.green / 255.0f, s.blue / 255.0f, 1.0f, 0});
    }
    return out;
  }
  for (const SampledPreset& p : kSampledPresets) {
    if (p.name != name) continue;
    std::vector<GradientStop> out;
    for (size_t i = 0; i < p.samples.size(); ++i) {
      const SampledColor& c = p.samples[i];
      // Index 2 lands at 0.25 and index 8 at 1.0.
      out.push_back({static_cast<float>(i) * 0.125f, c.red, c.green, c.blue, 1.0f, 0});
    }
    return out;
  }
  return std::nullopt;
}

std::vector<std::string_view> gradient_preset_names() {
  std::vector<std::string_view> names{"quorvane"};
  for (const BytePreset& p : kBytePresets) names.push_back(p.name);
  for (const SampledPreset& p : kSampledPresets) names.push_back(p.name);
  return names;
}

}  // namespace quorvane::effects::gradient
