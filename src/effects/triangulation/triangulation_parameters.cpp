/*
 * Reads the effect's record from JSON, maps keys to field positions through the same header table,
 * and decides from a parsed record whether the effect may stay on the GPU.
 */
#include "effects/triangulation/triangulation_parameters.h"

namespace quorvane::effects {

std::expected<TriangulationParameters, std::string> parse_triangulation_parameters(
    const qj::Value& v) {
  return qj::from_value<TriangulationParameters>(v);
}
std::expected<TriangulationParameters, std::string> parse_triangulation_parameters(qj::Value&& v) {
  return qj::from_value<TriangulationParameters>(std::move(v));
}

std::optional<size_t> triangulation_parameters_field_for_key(std::string_view key) {
  int i = describe(qj::tag<TriangulationParameters>{}).info().lookup(key);
  // A negative index must stop here, since the cast would turn it into a huge position.
  if (i < 0) return std::nullopt;
  return static_cast<size_t>(i);
}

bool triangulation_may_stay_resident(const TriangulationParameters& p) {
  return p.pointCount <= triangulation_resident_max_points && p.distribution != "edge_biased";
}

}  // namespace quorvane::effects
