/*
 * Runs the JSON readers for effect field sources and procedural shapes over tables of input texts,
 * where a row holds either the exact error text or a checker for the parsed value. The tables go
 * to the shared `run` helper along with the reader functions to try. A procedural source contains
 * a shape, so the shape's defaults and error texts also surface through the source reader. The
 * remaining tests cover repeated keys, which need raw text, the key-to-index lookup, the small
 * mask enumerations and the written form of a source.
 */
#include "effects/effect_field/effect_field_source.h"

#include <gtest/gtest.h>

#include "effects/shared/record_cases.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;
using record_cases::run;

const char* k_kinds =
    ", expected one of `sourceAlpha`, `sourceLuminance`, `layerMask`, `procedural`, `asset`";
// The names stand in the order of their numeric tags: 0 is `radial`, 1 `linear`, 2 `ellipse` and 3
// `rectangle`, which ShapeTable also uses as `kind` values.
const char* k_shapes = ", expected one of `radial`, `linear`, `ellipse`, `rectangle`";

// A source is read from an object with a `kind` key or from an array that starts with the kind.
// Lengths in array errors leave the kind out: `["asset"]` counts as 0, and `asset` followed by
// five elements counts as 5 against the 4 allowed.
TEST(EffectFieldSource, SourceTable) {
  using S = EffectFieldSource;
  auto asset = [](const char* id, EffectFieldChannel ch, EffectFieldFit fit, EffectFieldEdge edge) {
    // The checker outlives this call, so it captures by copy; references to the parameters would
    // dangle. For `id` that copies just the pointer, which is enough for the string literals
    // passed here.
    return [=](const S& s) {
      const auto* a = std::get_if<S::Asset>(&s.value);
      // A failed ASSERT returns from this lambda alone, which keeps the lines below from reading
      // through a null pointer when another kind was parsed.
      ASSERT_NE(a, nullptr);
      EXPECT_EQ(a->assetId, id);
      EXPECT_EQ(a->channel, ch);
      EXPECT_EQ(a->fit, fit);
      EXPECT_EQ(a->edge, edge);
    };
  };
  using C = EffectFieldChannel;
  using F = EffectFieldFit;
  using E = EffectFieldEdge;
  // Missing optional fields take `luminance`, `stretch` and `clamp`, and unknown object keys are
  // skipped, including `AssetId`, which differs only in case. Extra array elements are refused
  // instead. An explicit null doesn't count as missing: `"feather": null` fails. An enumeration is
  // a string or a map with one key whose value is null or an empty object, so `{"cover": 1}`
  // fails. With both `shape` and `feather` malformed, the error is the one for `feather`, even
  // though `shape` is written first.
  std::vector<Case<S>> cases = {
      {R"({"kind": "asset", "assetId": "a"})", "", asset("a", C::luminance, F::stretch, E::clamp)},
      {R"({"kind": "asset"})", "missing field `assetId`"},
      {R"(["asset"])",
       "invalid length 0, expected struct variant EffectFieldSource::Asset with 4 elements"},
      {R"(["asset", "a", "alpha", "cover", "mirror"])", "",
       asset("a", C::alpha, F::cover, E::mirror)},
      {R"(["asset", "a", "alpha", "cover", "mirror", 1])",
       "invalid length 5, expected 4 elements in sequence"},
      {R"(["asset", "a"])", "", asset("a", C::luminance, F::stretch, E::clamp)},
      {R"({"kind": "asset", "assetId": null})", "invalid type: null, expected a string"},
      {R"({"kind": "asset", "assetId": "a", "assetId2": 1, "AssetId": 3})", "",
       asset("a", C::luminance, F::stretch, E::clamp)},
      {R"({"kind": "layerMask", "assetId": "a", "feather": 2})", "",
       [](const S& s) { EXPECT_TRUE(std::holds_alternative<LayerMask>(s.value)); }},
      {R"(["layerMask"])", "",
       [](const S& s) { EXPECT_TRUE(std::holds_alternative<LayerMask>(s.value)); }},
      {R"(["layerMask", 1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["sourceLuminance"])", "",
       [](const S& s) { EXPECT_TRUE(std::holds_alternative<SourceLuminance>(s.value)); }},
      {R"({"kind": "sourceAlpha", "x": {"y": []}})", "",
       [](const S& s) { EXPECT_TRUE(std::holds_alternative<SourceAlpha>(s.value)); }},
      {R"({"kind": "procedural", "shape": {"kind": "radial"}})", "",
       [](const S& s) {
         const auto* p = std::get_if<S::Procedural>(&s.value);
         ASSERT_NE(p, nullptr);
         EXPECT_EQ(p->feather, 0.0f);
         const auto* r = std::get_if<ShapeField::Radial>(&p->shape.value);
         ASSERT_NE(r, nullptr);
         EXPECT_EQ(r->radius, 0.5f);
       }},
      {R"({"kind": "procedural", "feather": 0.5})", "missing field `shape`"},
      {R"(["procedural"])",
       "invalid length 0, expected struct variant EffectFieldSource::Procedural with 2 elements"},
      {R"(["procedural", ["linear"], 1, 2])", "invalid length 3, expected 2 elements in sequence"},
      {R"({"kind": "procedural", "shape": 5, "feather": "x"})",
       "invalid type: string \"x\", expected f32"},
      {R"({"kind": "procedural", "shape": ["linear"], "feather": 2})", "",
       [](const S& s) { EXPECT_EQ(std::get<S::Procedural>(s.value).feather, 2.0f); }},
      {R"({"kind": "procedural", "shape": ["linear"], "feather": null})",
       "invalid type: null, expected f32"},
      {R"({"kind": "procedural", "shape": ["linear"], "feather": "0.5"})",
       "invalid type: string \"0.5\", expected f32"},
      {R"({"kind": "procedural", "shape": "radial"})",
       "invalid type: string \"radial\", expected internally tagged enum ShapeField"},
      {R"({"kind": "Asset"})", std::string("unknown variant `Asset`") + k_kinds},
      {R"({"kind": 4})", "invalid type: integer `4`, expected variant identifier"},
      {"{}", "missing field `kind`"},
      {"[]", "missing field `kind`"},
      {R"("asset")",
       "invalid type: string \"asset\", expected internally tagged enum EffectFieldSource"},
      {"null", "invalid type: null, expected internally tagged enum EffectFieldSource"},
      // The enumerations inside a source also take an empty object under their key.
      {R"({"kind": "asset", "assetId": "a", "fit": "cover"})", "",
       asset("a", C::luminance, F::cover, E::clamp)},
      {R"({"kind": "asset", "assetId": "a", "fit": {"cover": null}})", "",
       asset("a", C::luminance, F::cover, E::clamp)},
      {R"({"kind": "asset", "assetId": "a", "fit": {"cover": {}}})", "",
       asset("a", C::luminance, F::cover, E::clamp)},
      {R"({"kind": "asset", "assetId": "a", "fit": {"cover": 1}})",
       "invalid type: integer `1`, expected unit"},
      {R"({"kind": "asset", "assetId": "a", "fit": {"cover": {"a": 1}}})",
       "invalid type: map, expected unit"},
      {R"({"kind": "asset", "assetId": "a", "fit": {}})",
       "invalid value: map, expected map with a single key"},
      {R"({"kind": "asset", "assetId": "a", "fit": 1})",
       "invalid type: integer `1`, expected string or map"},
      {R"({"kind": "asset", "assetId": "a", "fit": "square"})",
       "unknown variant `square`, expected one of `cover`, `contain`, `stretch`"},
      {R"({"kind": "asset", "assetId": "a", "edge": "wrap"})",
       "unknown variant `wrap`, expected one of `clamp`, `zero`, `repeat`, `mirror`"},
      {R"({"kind": "asset", "assetId": "a", "channel": "image"})",
       "unknown variant `image`, expected `alpha` or `luminance`"},
  };
  // The helper takes a borrowing reader first and a consuming one second, as the input record
  // tests do with `from_copy` and `engine_owned`. The same name fills both places here, while
  // ShapeTable passes a borrowing reader only.
  run<S>(cases, parse_effect_field_source, parse_effect_field_source);
}

// Unlike a source, whose `{"kind": 4}` is a type error, a shape also accepts its kind as an index
// from 0 to 3. A non-negative integer past that is a value error, up to the largest 64-bit one,
// while -1, 1.0, true and null are refused as types.
TEST(EffectFieldSource, ShapeTable) {
  std::vector<Case<ShapeField>> cases = {
      {R"({"kind": "radial"})", "",
       [](const ShapeField& s) {
         const auto& r = std::get<ShapeField::Radial>(s.value);
         EXPECT_EQ(r.center_x, 0.5f);
         EXPECT_EQ(r.center_y, 0.5f);
         EXPECT_EQ(r.radius, 0.5f);
       }},
      {R"(["radial"])", "", [](const ShapeField& s) { EXPECT_EQ(s.value.index(), 0u); }},
      {R"({"kind": "rectangle", "width": 0.25})", "",
       [](const ShapeField& s) {
         const auto& r = std::get<ShapeField::Rectangle>(s.value);
         EXPECT_EQ(r.center_x, 0.5f);
         EXPECT_EQ(r.width, 0.25f);
         EXPECT_EQ(r.height, 1.0f);
         EXPECT_EQ(r.roundness, 0.0f);
       }},
      {R"({"kind": "linear", "angle": 90})", "",
       [](const ShapeField& s) {
         const auto& l = std::get<ShapeField::Linear>(s.value);
         EXPECT_EQ(l.angle, 90.0f);
         EXPECT_EQ(l.offset, 0.5f);
       }},
      {R"(["ellipse", 0.2, 0.3])", "",
       [](const ShapeField& s) {
         // Array elements after the kind fill the fields in order: 0.2 and 0.3 become the centre,
         // and the two radii that were left out fall back to 0.5.
         const auto& e = std::get<ShapeField::Ellipse>(s.value);
         EXPECT_EQ(e.center_x, 0.2f);
         EXPECT_EQ(e.center_y, 0.3f);
         EXPECT_EQ(e.radius_x, 0.5f);
         EXPECT_EQ(e.radius_y, 0.5f);
       }},
      {R"(["linear", 1, 2, 3])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["rectangle", 1, 2, 3, 4, 5, 6])", "invalid length 6, expected 5 elements in sequence"},
      {R"({"kind": 3})", "",
       [](const ShapeField& s) {
         const auto& r = std::get<ShapeField::Rectangle>(s.value);
         EXPECT_EQ(r.width, 1.0f);
       }},
      {R"({"kind": 1, "offset": 0.1})", "",
       [](const ShapeField& s) { EXPECT_EQ(std::get<ShapeField::Linear>(s.value).offset, 0.1f); }},
      {R"([2, 0.1])", "",
       [](const ShapeField& s) {
         EXPECT_EQ(std::get<ShapeField::Ellipse>(s.value).center_x, 0.1f);
       }},
      {R"({"kind": 4})", "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {R"([18446744073709551615])",
       "invalid value: integer `18446744073709551615`, expected variant index 0 <= i < 4"},
      {R"({"kind": -1})", "invalid type: integer `-1`, expected variant identifier"},
      {R"({"kind": 1.0})", "invalid type: floating point `1.0`, expected variant identifier"},
      {R"({"kind": true})", "invalid type: boolean `true`, expected variant identifier"},
      {R"({"kind": null})", "invalid type: null, expected variant identifier"},
      {R"({"kind": "Radial"})", std::string("unknown variant `Radial`") + k_shapes},
      {R"({"kind": "circle"})", std::string("unknown variant `circle`") + k_shapes},
      {R"({"kind": "ellipse", "centerX": 0.1})", "",
       [](const ShapeField& s) {
         // `centerX` isn't a key of the shape, so it is skipped like an unknown one and the centre
         // keeps its default rather than 0.1.
         EXPECT_EQ(std::get<ShapeField::Ellipse>(s.value).center_x, 0.5f);
       }},
      {R"({"kind": "radial", "width": "x"})", "",
       [](const ShapeField& s) { EXPECT_EQ(s.value.index(), 0u); }},
      {R"({"radius": 0.3})", "missing field `kind`"},
      {R"("radial")",
       "invalid type: string \"radial\", expected internally tagged enum ShapeField"},
      {R"({"kind": "radial", "radius": null})", "invalid type: null, expected f32"},
      {R"({"kind": "radial", "radius": "0.5"})", "invalid type: string \"0.5\", expected f32"},
      {R"({"kind": "radial", "radius": -2})", "",
       [](const ShapeField& s) { EXPECT_EQ(std::get<ShapeField::Radial>(s.value).radius, -2.0f); }},
      {R"({"kind": "radial", "radius": 1e39})", "",
       [](const ShapeField& s) {
         // 1e39 is above the largest float, about 3.4e38, so narrowing gives infinity. The reader
         // passes it on, just as it keeps the radius -2 above, so a parsed radius need not be
         // finite or positive.
         EXPECT_TRUE(std::isinf(std::get<ShapeField::Radial>(s.value).radius));
       }},
  };
  auto borrowed = [](const qj::Value& v) { return parse_shape_field(v); };
  run<ShapeField>(cases, +borrowed);
  // A shape reached through its source fails with the shape's own text.
  EXPECT_EQ(parse_effect_field_source(*qj::parse(R"({"kind": "procedural", "shape": {"kind": 9}})"))
                .error(),
            "invalid value: integer `9`, expected variant index 0 <= i < 4");
}

// `rfind(text, 0)` can match only at position 0, so these checks compare the start of the message
// and leave its remainder open. In the second input 0 and `radial` name the same shape, and the
// repeated key is still an error.
TEST(EffectFieldSource, DuplicateKindFromText) {
  // Only text can carry a key twice.
  EXPECT_EQ(qj::from_text<EffectFieldSource>(R"({"kind": "layerMask", "kind": "asset"})")
                .error()
                .rfind("duplicate field `kind`", 0),
            0u);
  EXPECT_EQ(qj::from_text<EffectFieldSource>(
                R"({"kind": "procedural", "shape": {"kind": 0, "kind": "radial"}})")
                .error()
                .rfind("duplicate field `kind`", 0),
            0u);
}

TEST(EffectFieldSource, InputKeysAndMaskEnumerations) {
  const char* keys[] = {"semantic", "source",    "invert",  "blackPoint", "whitePoint",
                        "blurPx",   "threshold", "erodePx", "dilatePx"};
  // The position in `keys` is the expected index, so reordering either the list or the lookup
  // breaks the match.
  for (size_t i = 0; i < std::size(keys); ++i)
    EXPECT_EQ(match_effect_field_input_field(keys[i]), i);
  for (const char* k : {"Semantic", "blur_px", "", "kind"})
    EXPECT_EQ(match_effect_field_input_field(k), std::nullopt);

  EXPECT_EQ(parse_field_semantic(*qj::parse(R"("edge")")).value(), FieldSemantic::edge);
  EXPECT_EQ(parse_field_semantic(*qj::parse(R"("Height")")).error(),
            "unknown variant `Height`, expected one of `opacity`, `height`, `depth`, `luminance`, "
            "`edge`");
  // Read straight from a value, an empty object under the key is refused.
  EXPECT_EQ(parse_field_semantic(*qj::parse(R"({"height": {}})")).error(),
            "invalid type: map, expected unit");
  EXPECT_EQ(parse_mask_interpretation(*qj::parse(R"("alpha")")).value(), MaskInterpretation::alpha);
  EXPECT_EQ(parse_mask_group_source(*qj::parse(R"("layer")")).error(),
            "unknown variant `layer`, expected `transparent` or `image`");
  // Empty braces give an enumeration the value zero, so these lines fix which name sits at zero.
  // Moving another name there changes what a default-built value means.
  EXPECT_EQ(MaskGroupSource{}, MaskGroupSource::transparent);
  EXPECT_EQ(MaskInterpretation{}, MaskInterpretation::luminance);
  EXPECT_EQ(FieldSemantic{}, FieldSemantic::opacity);
  // The written form names the kind first.
  EffectFieldSource s{EffectFieldSource::Asset{"a1"}};
  // Only `assetId` was set, yet the three defaults are written as well, so the text doesn't depend
  // on a reader's defaults.
  EXPECT_EQ(
      qj::to_text(s),
      R"({"kind":"asset","assetId":"a1","channel":"luminance","fit":"stretch","edge":"clamp"})");
}

}  // namespace
