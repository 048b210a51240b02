// The glass material kinds under "surface" ("caustic_glass", "frosted_glass",
// "crystal_facets"): with an execution plan they take the height-field route before the type
// match, so these arms only run without one.
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/resident_dispatch.h"

namespace quorvane::effects {

std::expected<CpuArmResult, std::string> run_glass_material_arm(const CpuArmCall& call) {
  return std::unexpected(std::string(call.kind) + " execution plan missing");
}

ResidentResult run_glass_material_resident_arm(const ResidentArmCall& call) {
  return std::unexpected(std::string(call.kind) + " execution plan missing");
}

}  // namespace quorvane::effects
