/*
 * Reads ColorReplaceParameters from a JSON value by way of the record's describe() table; the two
 * overloads differ only in borrowing or consuming the value.
 */
#include "effects/color_replace/color_replace_parameters.h"

namespace quorvane::effects {

std::expected<ColorReplaceParameters, std::string> parse_color_replace_parameters(
    const qj::Value& v) {
  return qj::from_value<ColorReplaceParameters>(v);
}
std::expected<ColorReplaceParameters, std::string> parse_color_replace_parameters(qj::Value&& v) {
  return qj::from_value<ColorReplaceParameters>(std::move(v));
}

}  // namespace quorvane::effects
