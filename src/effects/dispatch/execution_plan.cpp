#include "effects/dispatch/execution_plan.h"

#include <array>
#include <cmath>

namespace quorvane::effects {

std::string_view effect_field_semantic_word(EffectFieldSemantic semantic) {
  static constexpr std::array<std::string_view, 5> kWords = {"Opacity", "Height", "Depth",
                                                             "Luminance", "Edge"};
  auto i = static_cast<size_t>(semantic);
  return i < kWords.size() ? kWords[i] : std::string_view{"Opacity"};
}

uint8_t quality_tier(float s) {
  // Each bound is the f32 nearest to the decimal; NaN fails every test and gives 4.
  if (s <= 0.1f) return 0;
  if (s <= 0.25f) return 1;
  if (s <= 0.5f) return 2;
  if (s <= 0.75f) return 3;
  return 4;
}

std::string grave_quoted(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out += '`';
  out += name;
  out += '`';
  return out;
}

std::string field_semantic_mismatch(std::string_view kind, std::string_view field,
                                    EffectFieldSemantic found, EffectFieldSemantic expected,
                                    FieldCheckPath path) {
  std::string out{kind};
  out += path == FieldCheckPath::resident ? " resident field " : " field ";
  out += grave_quoted(field);
  out += " has ";
  out += effect_field_semantic_word(found);
  out += " semantics; expected ";
  out += effect_field_semantic_word(expected);
  return out;
}

std::string field_missing(std::string_view kind, std::string_view field, FieldCheckPath path) {
  std::string out{kind};
  out += path == FieldCheckPath::resident ? " is missing required resident field "
                                          : " is missing required field ";
  out += grave_quoted(field);
  return out;
}

bool is_height_field_kind(std::string_view kind) {
  return kind == "frosted_glass" || kind == "caustic_glass" || kind == "crystal_facets" ||
         kind == "drops";
}

}  // namespace quorvane::effects

namespace quorvane::effects {

std::string execution_plan_missing(std::string_view name) {
  std::string out{name};
  out += " execution plan missing";
  return out;
}

}  // namespace quorvane::effects
