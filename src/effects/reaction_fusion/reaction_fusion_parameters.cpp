/*
 * Binds the generic JSON record reader to this effect's parameters; field names, defaults and
 * lenient reads come from describe() in the header.
 */
#include "effects/reaction_fusion/reaction_fusion_parameters.h"

namespace quorvane::effects {

std::expected<ReactionFusionParameters, std::string> parse_reaction_fusion_parameters(
    const qj::Value& v) {
  return qj::from_value<ReactionFusionParameters>(v);
}

std::expected<ReactionFusionParameters, std::string> parse_reaction_fusion_parameters(
    qj::Value&& v) {
  return qj::from_value<ReactionFusionParameters>(std::move(v));
}

}  // namespace quorvane::effects
