/*
 * Turns JSON names into enumerators through the name lists of the describe functions, answering an
 * error text on failure.
 */
#include "project/auxiliary.h"

namespace quorvane::project {

std::expected<EffectFieldSourceKind, std::string> parse_effect_field_source_kind(
    const qj::Value& v) {
  auto in = qj::make_value_input(v);
  size_t i = 0;
  if (!qj::read_variant_identifier(describe(qj::tag<EffectFieldSourceKind>{}).info(), i, *in))
    return std::unexpected(std::move(in->error));
  // The index is the name's position in describe's list, so list and enumerators must keep one
  // order: "layerMask" gives 2.
  return static_cast<EffectFieldSourceKind>(i);
}
std::expected<ProductEventType, std::string> parse_product_event_type(std::string_view text) {
  return qj::from_text<ProductEventType>(text);
}
std::expected<InitiatedBy, std::string> parse_initiated_by(std::string_view text) {
  return qj::from_text<InitiatedBy>(text);
}

}  // namespace quorvane::project
