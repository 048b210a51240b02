/*
 * Parses the 3D augment record and settles which height source applies, which decides whether the
 * effect can stay on the GPU.
 */
#include "effects/augment3d/three_d_augment_parameters.h"

namespace quorvane::effects {

std::expected<ThreeDAugmentParameters, std::string> parse_three_d_augment_parameters(
    const qj::Value& v) {
  return qj::from_value<ThreeDAugmentParameters>(v);
}

std::expected<ThreeDAugmentParameters, std::string> parse_three_d_augment_parameters(
    qj::Value&& v) {
  return qj::from_value<ThreeDAugmentParameters>(std::move(v));
}

size_t three_d_augment_parameters_field_for_key(std::string_view key) {
  int i = describe(qj::tag<ThreeDAugmentParameters>{}).info().lookup(key);
  // An unknown key gives the field count, one past the last valid index.
  return i < 0 ? three_d_augment_field_count : static_cast<size_t>(i);
}

// The result may view a string inside `p`, so it must not outlive the record.
std::string_view effective_height_source(const ThreeDAugmentParameters& p) {
  if (p.heightSource != "auto") return p.heightSource;
  if (p.resolvedHeightSource) return *p.resolvedHeightSource;
  return "luminance";
}

bool three_d_augment_height_is_not_edges(const ThreeDAugmentParameters& p) {
  return effective_height_source(p) != "edges";
}

bool three_d_augment_can_run_resident(const qj::Value& parameters) {
  // Parses a copy, leaving the caller's value untouched; a parse error gives false.
  auto p = parse_three_d_augment_parameters(qj::Value(parameters));
  return p && three_d_augment_height_is_not_edges(*p);
}

}  // namespace quorvane::effects
