// Colour stops and locked sparkle positions: the small records that effect parameters nest.
//
// A gradient inside an effect's parameters is a list of ColorStop: a position along the
// gradient (0 at its start, 1 at its end), a colour as hexadecimal text, an optional
// opacity that replaces the colour's own alpha, and an optional interpolation name
// ("linear", "smooth", "step", "easeIn"/"ease_in", "easeOut"/"ease_out"; anything else is
// the default interpolation). The sparkle effect keeps the sparkles the user pinned as a
// list of LockedSparklePosition.
//
// The readers check JSON types only: colour text, ranges and interpolation names pass
// through unchanged and are interpreted when the gradient is built or the sparkles drawn.
// A record holding a list declares it as std::vector<ColorStop> (or of
// LockedSparklePosition): a value that is not an array fails with "..., expected a
// sequence", and the first failing element ends the read with its own text.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct ColorStop {
  float position = 0.0f;              // required
  std::string color;                  // required; "#rrggbb" or "#rrggbbaa", "#" optional
  std::optional<float> alpha;         // replaces the alpha of `color` when present
  std::optional<std::string> interp;  // interpolation towards the next stop
};

struct LockedSparklePosition {
  float x = 0.0f;  // required
  float y = 0.0f;  // required
  std::optional<float> uSize;
  std::optional<float> uIntensity;
};

inline const auto& describe(qj::tag<ColorStop>) {
  using R = ColorStop;
  static const auto desc = qj::record<R>("ColorStop")
                               .field("position", &R::position)
                               .required()
                               .field("color", &R::color)
                               .required()
                               .field("alpha", &R::alpha)
                               .field("interp", &R::interp);
  return desc;
}

inline const auto& describe(qj::tag<LockedSparklePosition>) {
  using R = LockedSparklePosition;
  static const auto desc = qj::record<R>("LockedSparklePosition")
                               .field("x", &R::x)
                               .required()
                               .field("y", &R::y)
                               .required()
                               .field("uSize", &R::uSize)
                               .field("uIntensity", &R::uIntensity);
  return desc;
}

// One stop or one position, from a JSON object (by key) or array (by position).
std::expected<ColorStop, std::string> parse_color_stop(const qj::Value& v);
std::expected<LockedSparklePosition, std::string> parse_locked_sparkle_position(const qj::Value& v);

// The lists. The stop list has a form that borrows the value and one that consumes it.
std::expected<std::vector<ColorStop>, std::string> parse_color_stop_list(const qj::Value& v);
std::expected<std::vector<ColorStop>, std::string> parse_color_stop_list(qj::Value&& v);
std::expected<std::vector<LockedSparklePosition>, std::string> parse_locked_sparkle_position_list(
    const qj::Value& v);

// Key tables: the field a key names ("position" 0, "color" 1, "alpha" 2, "interp" 3;
// "x" 0, "y" 1, "uSize" 2, "uIntensity" 3), matched exactly; any other key gives the field
// count (4), and the reader skips that member.
inline constexpr size_t color_stop_field_count = 4;
inline constexpr size_t locked_sparkle_position_field_count = 4;
size_t match_color_stop_field(std::string_view key);
size_t match_locked_sparkle_position_field(std::string_view key);

}  // namespace quorvane::effects
