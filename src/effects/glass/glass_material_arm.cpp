// The glass material kinds under "surface" ("caustic_glass", "frosted_glass",
// "crystal_facets"): with an execution plan they take the height-field route before the type
// match, so this arm only runs without one.
#include "effects/dispatch/effect_dispatch.h"

namespace quorvane::effects {

std::expected<CpuArmResult, std::string> run_glass_material_arm(const CpuArmCall& call) {
  return std::unexpected(std::string(call.kind) + " execution plan missing");
}

}  // namespace quorvane::effects
