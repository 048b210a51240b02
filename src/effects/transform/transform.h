// The placement of a layer inside its frame (`Transform`) and the pair of floats it is built
// from (`Vec2`). A Transform is nested in the translate, crop, image, text and AI outpaint
// parameters; a record whose `transform` is absent takes the default placement below, but
// a Transform that is given must hold all four of its members, and each Vec2 both of its
// coordinates ("missing field `rotate`", "invalid length 3, expected struct Transform with
// 4 elements"). Numbers are read strictly (any JSON number, to the nearest f32) and never
// clamped.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct Vec2 {
  float x = 0.0f;
  float y = 0.0f;
  friend bool operator==(const Vec2&, const Vec2&) = default;
};

// Member initialisers are the default placement: centred, unturned, unscaled, pivot in the
// middle. It leaves a layer where it is.
struct Transform {
  Vec2 translate = {0.5f, 0.5f};  // centre of the layer, fractions of width and height
  float rotate = 0.0f;            // degrees
  Vec2 scale = {1.0f, 1.0f};      // size factor per axis
  Vec2 anchor = {0.5f, 0.5f};     // pivot, fractions of the layer from its top-left corner
  friend bool operator==(const Transform&, const Transform&) = default;
};

inline const auto& describe(qj::tag<Vec2>) {
  using R = Vec2;
  static const auto desc =
      qj::record<R>("Vec2").field("x", &R::x).required().field("y", &R::y).required();
  return desc;
}

inline const auto& describe(qj::tag<Transform>) {
  using R = Transform;
  static const auto desc = qj::record<R>("Transform")
                               .field("translate", &R::translate)
                               .required()
                               .field("rotate", &R::rotate)
                               .required()
                               .field("scale", &R::scale)
                               .required()
                               .field("anchor", &R::anchor)
                               .required();
  return desc;
}

// Readers for a value the caller keeps and for one it hands over; same results.
std::expected<Transform, std::string> parse_transform(const qj::Value& v);
std::expected<Transform, std::string> parse_transform(qj::Value&& v);
std::expected<Vec2, std::string> parse_vec2(const qj::Value& v);
std::expected<Vec2, std::string> parse_vec2(qj::Value&& v);

// Key table of a Transform object: "translate" 0, "rotate" 1, "scale" 2, "anchor" 3, matched
// exactly; any other key gives transform_no_field and is skipped with its value.
inline constexpr size_t transform_no_field = 4;
size_t match_transform_field(std::string_view key);

}  // namespace quorvane::effects
