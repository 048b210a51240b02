/*
 * Reads the translate parameters from JSON and finds a member's index by key, both through the
 * description in the header, so a new member needs its entry there.
 */
#include "effects/transform/translate_parameters.h"

namespace quorvane::effects {

std::expected<TranslateParameters, std::string> parse_translate_parameters(const qj::Value& v) {
  return qj::from_value<TranslateParameters>(v);
}
std::expected<TranslateParameters, std::string> parse_translate_parameters(qj::Value&& v) {
  return qj::from_value<TranslateParameters>(std::move(v));
}

size_t translate_parameters_field_for_key(std::string_view key) {
  int i = describe(qj::tag<TranslateParameters>{}).info().lookup(key);
  return i < 0 ? translate_parameters_no_field : static_cast<size_t>(i);
}

}  // namespace quorvane::effects
