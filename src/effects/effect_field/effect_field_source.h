// Effect field sources: where the per-pixel values of an effect field input come from
// (the alpha or luminance of the effect's source, the layer mask, a procedural shape with a
// feather, or an imported asset read through a channel with a fit and an edge mode), the
// procedural shapes themselves, and the small vocabularies that the field input and the
// mask tree take from here (field semantic, mask source, mask interpretation, and the key
// table of an effect field input).
//
// A source and a shape are unions told by their member "kind": an object carries "kind"
// among its keys, an array has the kind first and the fields after it by position. Shape
// keys are snake_case ("center_x"), source keys camelCase ("assetId"). Enumerations read
// within the body of a source ("channel", "fit", "edge") take null or an empty object under
// their single key; read straight from a value they take null only.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

// ---------------------------------------------------------------------------------------
// Procedural shapes. The reader clamps nothing: a negative radius stays negative.

// The kinds of a shape. Declared apart so that their defaults are complete where the
// union holds them; they are named ShapeField::Radial and so on.
struct ShapeFieldRadial {
  float center_x = 0.5f;
  float center_y = 0.5f;
  float radius = 0.5f;
};
struct ShapeFieldLinear {
  float angle = 0.0f;
  float offset = 0.5f;
};
struct ShapeFieldEllipse {
  float center_x = 0.5f;
  float center_y = 0.5f;
  float radius_x = 0.5f;
  float radius_y = 0.5f;
};
struct ShapeFieldRectangle {
  float center_x = 0.5f;
  float center_y = 0.5f;
  float width = 1.0f;
  float height = 1.0f;
  float roundness = 0.0f;
};

struct ShapeField {
  using Radial = ShapeFieldRadial;
  using Linear = ShapeFieldLinear;
  using Ellipse = ShapeFieldEllipse;
  using Rectangle = ShapeFieldRectangle;
  std::variant<Radial, Linear, Ellipse, Rectangle> value;
};

// ---------------------------------------------------------------------------------------
// Enumerations.

enum class EffectFieldChannel : uint8_t { alpha, luminance };
enum class EffectFieldFit : uint8_t { cover, contain, stretch };
enum class EffectFieldEdge : uint8_t { clamp, zero, repeat, mirror };
// What an effect field (or a mask output) stands for.
enum class FieldSemantic : uint8_t { opacity, height, depth, luminance, edge };
// Where a mask group starts from, and how its result is read.
enum class MaskGroupSource : uint8_t { transparent, image };
enum class MaskInterpretation : uint8_t { luminance, alpha };

// ---------------------------------------------------------------------------------------
// Sources.

struct SourceAlpha {
  bool operator==(const SourceAlpha&) const = default;
};
struct SourceLuminance {
  bool operator==(const SourceLuminance&) const = default;
};
struct LayerMask {
  bool operator==(const LayerMask&) const = default;
};

struct EffectFieldSourceProcedural {
  ShapeField shape;  // required
  float feather = 0.0f;
};
struct EffectFieldSourceAsset {
  std::string assetId;  // required
  EffectFieldChannel channel = EffectFieldChannel::luminance;
  EffectFieldFit fit = EffectFieldFit::stretch;
  EffectFieldEdge edge = EffectFieldEdge::clamp;
};

struct EffectFieldSource {
  using Procedural = EffectFieldSourceProcedural;
  using Asset = EffectFieldSourceAsset;
  std::variant<SourceAlpha, SourceLuminance, LayerMask, Procedural, Asset> value;
};

// ---------------------------------------------------------------------------------------
// Descriptions.

inline const auto& describe(qj::tag<ShapeField::Radial>) {
  static const auto desc = qj::record<ShapeField::Radial>("ShapeField::Radial")
                               .field("center_x", &ShapeField::Radial::center_x)
                               .field("center_y", &ShapeField::Radial::center_y)
                               .field("radius", &ShapeField::Radial::radius);
  return desc;
}
inline const auto& describe(qj::tag<ShapeField::Linear>) {
  static const auto desc = qj::record<ShapeField::Linear>("ShapeField::Linear")
                               .field("angle", &ShapeField::Linear::angle)
                               .field("offset", &ShapeField::Linear::offset);
  return desc;
}
inline const auto& describe(qj::tag<ShapeField::Ellipse>) {
  static const auto desc = qj::record<ShapeField::Ellipse>("ShapeField::Ellipse")
                               .field("center_x", &ShapeField::Ellipse::center_x)
                               .field("center_y", &ShapeField::Ellipse::center_y)
                               .field("radius_x", &ShapeField::Ellipse::radius_x)
                               .field("radius_y", &ShapeField::Ellipse::radius_y);
  return desc;
}
inline const auto& describe(qj::tag<ShapeField::Rectangle>) {
  static const auto desc = qj::record<ShapeField::Rectangle>("ShapeField::Rectangle")
                               .field("center_x", &ShapeField::Rectangle::center_x)
                               .field("center_y", &ShapeField::Rectangle::center_y)
                               .field("width", &ShapeField::Rectangle::width)
                               .field("height", &ShapeField::Rectangle::height)
                               .field("roundness", &ShapeField::Rectangle::roundness);
  return desc;
}
inline const auto& describe(qj::tag<ShapeField>) {
  static const auto desc = qj::tagged<ShapeField>("ShapeField", "kind", &ShapeField::value)
                               .variant<ShapeField::Radial>("radial", "Radial")
                               .variant<ShapeField::Linear>("linear", "Linear")
                               .variant<ShapeField::Ellipse>("ellipse", "Ellipse")
                               .variant<ShapeField::Rectangle>("rectangle", "Rectangle")
                               // A shape is always read within the body of its source, where
                               // the kind may also be its position (0 radial ... 3 rectangle).
                               .numbered_in_content();
  return desc;
}

inline const auto& describe(qj::tag<EffectFieldChannel>) {
  static const auto desc = qj::enumeration<EffectFieldChannel>({"alpha", "luminance"});
  return desc;
}
inline const auto& describe(qj::tag<EffectFieldFit>) {
  static const auto desc = qj::enumeration<EffectFieldFit>({"cover", "contain", "stretch"});
  return desc;
}
inline const auto& describe(qj::tag<EffectFieldEdge>) {
  static const auto desc = qj::enumeration<EffectFieldEdge>({"clamp", "zero", "repeat", "mirror"});
  return desc;
}
inline const auto& describe(qj::tag<FieldSemantic>) {
  static const auto desc =
      qj::enumeration<FieldSemantic>({"opacity", "height", "depth", "luminance", "edge"});
  return desc;
}
inline const auto& describe(qj::tag<MaskGroupSource>) {
  static const auto desc = qj::enumeration<MaskGroupSource>({"transparent", "image"});
  return desc;
}
inline const auto& describe(qj::tag<MaskInterpretation>) {
  static const auto desc = qj::enumeration<MaskInterpretation>({"luminance", "alpha"});
  return desc;
}

inline const auto& describe(qj::tag<SourceAlpha>) {
  static const auto desc = qj::record<SourceAlpha>("SourceAlpha");
  return desc;
}
inline const auto& describe(qj::tag<SourceLuminance>) {
  static const auto desc = qj::record<SourceLuminance>("SourceLuminance");
  return desc;
}
inline const auto& describe(qj::tag<LayerMask>) {
  static const auto desc = qj::record<LayerMask>("LayerMask");
  return desc;
}
inline const auto& describe(qj::tag<EffectFieldSource::Procedural>) {
  static const auto desc =
      qj::record<EffectFieldSource::Procedural>("EffectFieldSource::Procedural")
          .field("shape", &EffectFieldSource::Procedural::shape)
          .required()
          .field("feather", &EffectFieldSource::Procedural::feather);
  return desc;
}
inline const auto& describe(qj::tag<EffectFieldSource::Asset>) {
  static const auto desc = qj::record<EffectFieldSource::Asset>("EffectFieldSource::Asset")
                               .field("assetId", &EffectFieldSource::Asset::assetId)
                               .required()
                               .field("channel", &EffectFieldSource::Asset::channel)
                               .field("fit", &EffectFieldSource::Asset::fit)
                               .field("edge", &EffectFieldSource::Asset::edge);
  return desc;
}
inline const auto& describe(qj::tag<EffectFieldSource>) {
  static const auto desc =
      qj::tagged<EffectFieldSource>("EffectFieldSource", "kind", &EffectFieldSource::value)
          .variant<SourceAlpha>("sourceAlpha", "SourceAlpha")
          .variant<SourceLuminance>("sourceLuminance", "SourceLuminance")
          .variant<LayerMask>("layerMask", "LayerMask")
          .variant<EffectFieldSource::Procedural>("procedural", "Procedural")
          .variant<EffectFieldSource::Asset>("asset", "Asset");
  return desc;
}

// ---------------------------------------------------------------------------------------
// Readers.

// The source of an effect field input, from the value of its key "source".
std::expected<EffectFieldSource, std::string> parse_effect_field_source(const qj::Value& v);
std::expected<EffectFieldSource, std::string> parse_effect_field_source(qj::Value&& v);
// The shape of a procedural source, read as within the body of its source (where it is
// always reached, through parse_effect_field_source).
std::expected<ShapeField, std::string> parse_shape_field(const qj::Value& v);

std::expected<FieldSemantic, std::string> parse_field_semantic(const qj::Value& v);
std::expected<MaskGroupSource, std::string> parse_mask_group_source(const qj::Value& v);
std::expected<MaskInterpretation, std::string> parse_mask_interpretation(const qj::Value& v);

// Key table of an effect field input: "semantic" 0, "source" 1, "invert" 2, "blackPoint" 3,
// "whitePoint" 4, "blurPx" 5, "threshold" 6, "erodePx" 7, "dilatePx" 8; any other key gives
// nothing and the reader skips that member.
inline constexpr size_t effect_field_input_field_count = 9;
std::optional<size_t> match_effect_field_input_field(std::string_view key);

}  // namespace quorvane::effects
