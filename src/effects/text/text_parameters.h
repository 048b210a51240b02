// Parameters of a text layer: a block of text drawn with an installed font, styled (family,
// size, weight, italic, underline, strikethrough, letter case, colour), laid out (line
// height, tracking, alignment, baseline shift), placed and turned by a 2D transform, and
// optionally revealed glyph by glyph (`typewriter`) and scrolled along an axis. Read by
// both effect dispatchers and by the measuring of text bounds, with the same rules.
//
// The texts are free: the effect decides what they mean. Size unit "percent"/"%" is percent
// of the smaller canvas side, anything else pixels. Letter case "upper", "lower", "title";
// scroll axis "horizontal", "vertical"; anchor "top", "bottom", "left", "right" and the
// corners and edge centres, hyphenated or run together ("top-left"/"topleft",
// "center-right"/"centerright", ...); any other anchor, "center" among them, centres the
// block. An empty text or an unknown family leaves the layer unchanged. `weight` is read
// leniently; a present `transform` must give all four members.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "effects/transform/transform.h"
#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct TextParameters {
  std::string text;
  std::string fontFamily;
  float fontSizePx = 64.0f;  // in `fontSizeUnit`
  std::string fontSizeUnit = qj::default_unit_px();
  float tracking = 0.0f;
  bool italic = false;
  uint32_t weight = 400;
  std::string color = qj::default_color_white();
  std::string anchor = "center";
  float lineHeight = 1.2f;  // relative to the font size
  std::string letterCase = "none";
  bool underline = false;
  bool strikethrough = false;
  float baselineShift = 0.0f;
  std::string textAlign = "left";
  float typewriter = 1.0f;  // share of the glyphs shown, in reading order
  std::string scrollAxis = "none";
  float scrollPhase = 0.0f;
  Transform transform;  // default: the layer where it is (centred, unturned, unscaled)
  bool lockAspect = false;
};

inline const auto& describe(qj::tag<TextParameters>) {
  using R = TextParameters;
  static const auto desc = qj::record<R>("TextParameters")
                               .field("text", &R::text)
                               .field("fontFamily", &R::fontFamily)
                               .field("fontSizePx", &R::fontSizePx)
                               .field("fontSizeUnit", &R::fontSizeUnit)
                               .field("tracking", &R::tracking)
                               .field("italic", &R::italic)
                               .field("weight", &R::weight)
                               .with(qj::read_lenient_u32)
                               .field("color", &R::color)
                               .field("anchor", &R::anchor)
                               .field("lineHeight", &R::lineHeight)
                               .field("letterCase", &R::letterCase)
                               .field("underline", &R::underline)
                               .field("strikethrough", &R::strikethrough)
                               .field("baselineShift", &R::baselineShift)
                               .field("textAlign", &R::textAlign)
                               .field("typewriter", &R::typewriter)
                               .field("scrollAxis", &R::scrollAxis)
                               .field("scrollPhase", &R::scrollPhase)
                               .field("transform", &R::transform)
                               .field("lockAspect", &R::lockAspect);
  return desc;
}

std::expected<TextParameters, std::string> parse_text_parameters(const qj::Value& v);

}  // namespace quorvane::effects
