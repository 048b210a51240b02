/*
 * Runs the parsers of the transform, translate, crop and resolution records against tables of JSON
 * texts. A row expects either an exact error text or a record that passes its check. The records
 * share their reading rules: objects match keys by exact case and skip unknown ones, and arrays
 * fill fields by position. Translate, crop and resolution take defaults for whatever is absent,
 * while the nested transform and its vectors demand every member. The key lookups are checked
 * beside the tables, since their indices follow the same field order as the arrays.
 */
#include <gtest/gtest.h>

#include "effects/shared/record_cases.h"
#include "effects/transform/crop_parameters.h"
#include "effects/transform/resolution_parameters.h"
#include "effects/transform/transform.h"
#include "effects/transform/translate_parameters.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;
using record_cases::run;

// The placement that translate and crop fall back to when no transform is given: centred, unturned
// and unscaled.
const Transform kDefaultPlacement = {{0.5f, 0.5f}, 0.0f, {1.0f, 1.0f}, {0.5f, 0.5f}};

TEST(TransformParameters, TransformAndVec2Table) {
  using R = Transform;
  // Both the object form and the array form below must produce this same value.
  const Transform expected = {{0.5f, 0.5f}, 30.0f, {2.0f, 2.0f}, {0.0f, 0.0f}};
  // Nothing has a default here, and the first missing member in field order is the one named: with
  // only translate and rotate given, the error names scale although anchor is absent too. Arrays
  // must have exactly four elements, and a short one is reported differently from a long one.
  std::vector<Case<R>> cases = {
      // Object and array forms of Vec2 may be mixed.
      {R"({"translate": {"x": 0.5, "y": 0.5}, "rotate": 30, "scale": [2, 2], "anchor": [0, 0]})",
       "", [&](const R& r) { EXPECT_EQ(r, expected); }},
      {R"([[0.5, 0.5], 30, [2, 2], [0, 0]])", "", [&](const R& r) { EXPECT_EQ(r, expected); }},
      {R"({"translate": [0.5, 0.5], "scale": [1, 1], "anchor": [0.5, 0.5]})",
       "missing field `rotate`"},
      {R"({"translate": [0.5, 0.5], "rotate": 0})", "missing field `scale`"},
      {R"({})", "missing field `translate`"},
      {R"({"translate": [0.5, 0.5], "rotate": "45", "scale": [1, 1], "anchor": [0, 0]})",
       "invalid type: string \"45\", expected f32"},
      {R"({"translate": [0.5, 0.5], "rotate": null, "scale": [1, 1], "anchor": [0, 0]})",
       "invalid type: null, expected f32"},
      {R"({"translate": {"x": 1}, "rotate": 0, "scale": [1, 1], "anchor": [0, 0]})",
       "missing field `y`"},
      {R"({"translate": {"X": 1, "y": 2}, "rotate": 0, "scale": [1, 1], "anchor": [0, 0]})",
       "missing field `x`"},
      {R"([[0.5, 0.5], 0, [1, 1]])", "invalid length 3, expected struct Transform with 4 elements"},
      {R"([[0.5, 0.5], 0, [1, 1], [0, 0], 5])",
       "invalid length 5, expected fewer elements in array"},
      {R"([[0.5, 0.5, 1], 0, [1, 1], [0, 0]])",
       "invalid length 3, expected fewer elements in array"},
      {R"([[0.5], 0, [1, 1], [0, 0]])", "invalid length 1, expected struct Vec2 with 2 elements"},
      {R"([5, 0, [1, 1], [0, 0]])", "invalid type: integer `5`, expected struct Vec2"},
      {"null", "invalid type: null, expected struct Transform"},
      {R"("t")", "invalid type: string \"t\", expected struct Transform"},
      // Keys that name no member are skipped; values are stored unchanged.
      {R"({"translate": {"x": 1, "y": 2, "z": 3}, "rotate": 720, "skew": 4, "scale": [-1, 0],
          "anchor": [9, -9]})",
       "",
       [](const R& r) {
         EXPECT_EQ(r.translate, (Vec2{1.0f, 2.0f}));
         // The parser applies no range: a rotation of 720 is not reduced to 0, and a negative or
         // zero scale is accepted. Code that uses the record has to cope with such values.
         EXPECT_EQ(r.rotate, 720.0f);
         EXPECT_EQ(r.scale, (Vec2{-1.0f, 0.0f}));
         EXPECT_EQ(r.anchor, (Vec2{9.0f, -9.0f}));
       }},
  };
  run<R>(cases, parse_transform, parse_transform);

  // The vector parser is also run on its own, where its errors must read the same as when it is
  // nested.
  std::vector<Case<Vec2>> vec = {
      {"[1, 2]", "",
       [](const Vec2& v) {
         EXPECT_EQ(v, (Vec2{1.0f, 2.0f}));
       }},
      {R"({"y": 1})", "missing field `x`"},
      {"[]", "invalid length 0, expected struct Vec2 with 2 elements"},
      {"true", "invalid type: boolean `true`, expected struct Vec2"},
      {R"({"x": true, "y": 1})", "invalid type: boolean `true`, expected f32"},
  };
  run<Vec2>(vec, parse_vec2, parse_vec2);

  // Indices follow field order from translate at 0 to anchor at 3. A wrong case or an empty key
  // gives the shared no-field value, not an error.
  EXPECT_EQ(match_transform_field("translate"), 0u);
  EXPECT_EQ(match_transform_field("anchor"), 3u);
  EXPECT_EQ(match_transform_field("Rotate"), transform_no_field);
  EXPECT_EQ(match_transform_field(""), transform_no_field);
}

TEST(TransformParameters, TranslateTable) {
  using R = TranslateParameters;
  // A complete transform, since a partial one is an error even though the record around it has
  // defaults.
  const char* kTransform = R"({"translate": [0.25, 0.75], "rotate": 10, "scale": [2, 3],
                               "anchor": [0, 1]})";
  // A transform that is present must be whole: leaving the key out gives the default placement,
  // but null or a missing rotate fails. The record has 16 fields, so the array with 17 elements is
  // one too long.
  std::vector<Case<R>> cases = {
      {"{}", "",
       [](const R& r) {
         EXPECT_EQ(r.transform, kDefaultPlacement);
         // The default corners form the unit square, which leaves the image undistorted: 0 on the
         // left and top, 1 on the right and bottom.
         EXPECT_EQ(r.perspectiveTrX, 1.0f);
         EXPECT_EQ(r.perspectiveBlY, 1.0f);
         EXPECT_EQ(r.perspectiveBrX, 1.0f);
         EXPECT_EQ(r.perspectiveBrY, 1.0f);
         EXPECT_EQ(r.perspectiveTlX, 0.0f);
         EXPECT_EQ(r.boundary, "transparent");
         EXPECT_EQ(r.interpolation, "bilinear");
         EXPECT_FALSE(r.flipHorizontal);
       }},
      {"[" + std::string(kTransform) + "]", "",
       [](const R& r) {
         EXPECT_EQ(r.transform.translate, (Vec2{0.25f, 0.75f}));
         EXPECT_EQ(r.transform.rotate, 10.0f);
         // A one element array sets only the transform, so everything after it keeps its default.
         EXPECT_EQ(r.skewX, 0.0f);
         EXPECT_EQ(r.interpolation, "bilinear");
       }},
      {R"({"boundary": "wrap", "interpolation": "Nearest", "skewx": "x", "Boundary": 1})", "",
       [](const R& r) {
         // Boundary and interpolation are stored as plain text without checking the name or its
         // case. The keys skewx and Boundary hold values of the wrong type, but they match no
         // field, so those values are never read.
         EXPECT_EQ(r.boundary, "wrap");
         EXPECT_EQ(r.interpolation, "Nearest");
       }},
      {R"({"skewX": "10"})", "invalid type: string \"10\", expected f32"},
      {R"({"skewX": null})", "invalid type: null, expected f32"},
      {R"({"flipHorizontal": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"transform": null})", "invalid type: null, expected struct Transform"},
      {R"({"transform": {"translate": [0.5, 0.5]}})", "missing field `rotate`"},
      {R"({"boundary": 3})", "invalid type: integer `3`, expected a string"},
      {"[{\"translate\":[0,0],\"rotate\":0,\"scale\":[1,1],\"anchor\":[0,0]},"
       "0,0,false,false,false,0,0,1,0,0,1,1,1,\"clamp\",\"nearest\",1]",
       "invalid length 17, expected fewer elements in array"},
      {"7", "invalid type: integer `7`, expected struct TranslateParameters"},
  };
  run<R>(cases, parse_translate_parameters, parse_translate_parameters);
  EXPECT_EQ(translate_parameters_field_for_key("transform"), 0u);
  // These indices are also array positions, so adding or moving a field shifts them and changes
  // what existing arrays mean.
  EXPECT_EQ(translate_parameters_field_for_key("perspectiveBrY"), 13u);
  EXPECT_EQ(translate_parameters_field_for_key("interpolation"), 15u);
  EXPECT_EQ(translate_parameters_field_for_key("skewx"), translate_parameters_no_field);
}

TEST(TransformParameters, CropTable) {
  using R = CropParameters;
  // A window of half the width and a quarter of the height, centred on the frame.
  const char* kWindow = R"({"translate": [0.5, 0.5], "rotate": 0, "scale": [0.5, 0.25],
                            "anchor": [0.5, 0.5]})";
  // The rotation is the one choice here that is checked against a fixed list of names. It may be a
  // plain string or a map with exactly one key whose value is null, so an empty map, two keys or a
  // value of 1 all fail. Presets and the grid overlay accept any text.
  std::vector<Case<R>> cases = {
      {"{}", "",
       [](const R& r) {
         EXPECT_EQ(r.transform, kDefaultPlacement);
         EXPECT_FALSE(r.lockAspect);
         EXPECT_EQ(r.aspectRatioPreset, "freeform");
         EXPECT_EQ(r.aspectOrientation, "landscape");
         EXPECT_EQ(r.gridOverlay, "off");
         // An absent rotation means none, but an explicit null is an error.
         EXPECT_EQ(r.canvasRotate, CanvasRotation::none);
         EXPECT_FALSE(r.flipHorizontal);
         EXPECT_FALSE(r.flipVertical);
       }},
      {"[" + std::string(kWindow) + ", true]", "",
       [](const R& r) {
         // Positions 0 and 1 set the transform and the aspect lock, and the remaining six fields
         // keep their defaults.
         EXPECT_EQ(r.transform.scale, (Vec2{0.5f, 0.25f}));
         EXPECT_TRUE(r.lockAspect);
         EXPECT_EQ(r.gridOverlay, "off");
       }},
      {R"({"canvasRotate": "cw90"})", "",
       [](const R& r) { EXPECT_EQ(r.canvasRotate, CanvasRotation::cw90); }},
      {R"({"canvasRotate": {"half180": null}})", "",
       [](const R& r) { EXPECT_EQ(r.canvasRotate, CanvasRotation::half180); }},
      {R"({"canvasRotate": "CW90"})",
       "unknown variant `CW90`, expected one of `none`, `cw90`, `half180`, `ccw90`"},
      {R"({"canvasRotate": {"spin": null}})",
       "unknown variant `spin`, expected one of `none`, `cw90`, `half180`, `ccw90`"},
      {R"({"canvasRotate": null})", "invalid type: null, expected string or map"},
      {R"({"canvasRotate": 90})", "invalid type: integer `90`, expected string or map"},
      {R"({"canvasRotate": {}})", "invalid value: map, expected map with a single key"},
      {R"({"canvasRotate": {"cw90": null, "ccw90": null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"canvasRotate": {"cw90": 1}})", "invalid type: integer `1`, expected unit"},
      {R"({"aspectRatioPreset": "21:9", "gridOverlay": "spiral", "FlipVertical": 1,
          "canvasrotate": 5})",
       "",
       [](const R& r) {
         EXPECT_EQ(r.aspectRatioPreset, "21:9");
         EXPECT_EQ(r.gridOverlay, "spiral");
         // FlipVertical and canvasrotate differ from the real keys only in case, so their values
         // are skipped and both fields stay at their defaults.
         EXPECT_FALSE(r.flipVertical);
         EXPECT_EQ(r.canvasRotate, CanvasRotation::none);
       }},
      {R"({"gridOverlay": null})", "invalid type: null, expected a string"},
      {R"({"flipVertical": 1})", "invalid type: integer `1`, expected a boolean"},
      // canvasRotate sorts before transform and decides the error.
      {R"({"transform": 5, "canvasRotate": "sideways"})",
       "unknown variant `sideways`, expected one of `none`, `cw90`, `half180`, `ccw90`"},
      {R"({"transform": 5})", "invalid type: integer `5`, expected struct Transform"},
      {R"([{"translate": [0, 0], "rotate": 0, "scale": [1, 1], "anchor": [0, 0]},
          false, "a", "b", "c", "none", false, false, 1])",
       "invalid length 9, expected fewer elements in array"},
      {"[]", "", [](const R& r) { EXPECT_EQ(r.canvasRotate, CanvasRotation::none); }},
      {R"("crop")", "invalid type: string \"crop\", expected struct CropParameters"},
  };
  run<R>(cases, parse_crop_parameters, parse_crop_parameters);

  // The name lookup and the value parser are also called directly, so their results hold without
  // the record around them.
  EXPECT_EQ(canvas_rotation_for_name("ccw90"), CanvasRotation::ccw90);
  EXPECT_EQ(canvas_rotation_for_name("Half180").error(),
            "unknown variant `Half180`, expected one of `none`, `cw90`, `half180`, `ccw90`");
  EXPECT_EQ(parse_canvas_rotation(qj::Value("half180")), CanvasRotation::half180);
  // An array is refused as a sequence, because only a string or a map can name a variant.
  EXPECT_EQ(parse_canvas_rotation(*qj::parse("[]")).error(),
            "invalid type: sequence, expected string or map");

  // Key table of the record.
  const std::pair<const char*, size_t> keys[] = {
      {"transform", 0},
      {"lockAspect", 1},
      {"aspectRatioPreset", 2},
      {"aspectOrientation", 3},
      {"gridOverlay", 4},
      {"canvasRotate", 5},
      {"flipHorizontal", 6},
      {"flipVertical", 7},
      {"flip", 8},
      {"", 8},
      {"FlipVertical", 8},
      {"transform ", 8},
  };
  // Index 8 is one past the last field and means no match. A key with a trailing space gets it
  // too, so keys are not trimmed.
  for (const auto& [key, index] : keys) {
    EXPECT_EQ(match_canvas_transform_parameters_field(key), index) << key;
  }
}

TEST(TransformParameters, ResolutionTable) {
  using R = ResolutionParameters;
  // Width and height are rounded and saturated like other whole numbers, and their type errors say
  // only that a number was expected. The percentage is a float and reports the type it found. The
  // two aspect fields are optional, so null is allowed for them but not for the fill colour.
  std::vector<Case<R>> cases = {
      {"{}", "",
       [](const R& r) {
         EXPECT_EQ(r.mode, "percentage");
         EXPECT_EQ(r.percentage, 1.0f);
         EXPECT_EQ(r.width, 0u);
         EXPECT_EQ(r.height, 0u);
         EXPECT_TRUE(r.lockAspect);
         // Absent aspect fields stay unset instead of holding a default name, so callers must test
         // for a value before reading one.
         EXPECT_FALSE(r.aspectRatioPreset);
         EXPECT_FALSE(r.aspectOrientation);
         EXPECT_EQ(r.filter, "lanczos3");
         EXPECT_TRUE(r.fitToSize);
         EXPECT_EQ(r.fillMode, "transparent");
         EXPECT_EQ(r.fillColor, "#000000");
       }},
      {R"({"mode": "fixed", "width": 800, "height": 600})", "",
       [](const R& r) {
         EXPECT_EQ(r.width, 800u);
         EXPECT_EQ(r.height, 600u);
         EXPECT_TRUE(r.lockAspect);  // absent reads as true
       }},
      {R"({"width": 1920.5, "height": -5})", "",
       [](const R& r) {
         // The half rounds up, 1920.5 to 1921, and a negative height is raised to 0.
         EXPECT_EQ(r.width, 1921u);
         EXPECT_EQ(r.height, 0u);
       }},
      {R"({"width": 5000000000})", "", [](const R& r) { EXPECT_EQ(r.width, 4294967295u); }},
      {R"({"width": "1920"})", "expected numeric value"},
      {R"({"height": null})", "expected numeric value"},
      {R"({"percentage": 50})", "", [](const R& r) { EXPECT_EQ(r.percentage, 50.0f); }},
      {R"({"percentage": "1"})", "invalid type: string \"1\", expected f32"},
      {R"({"aspectRatioPreset": null, "aspectOrientation": "portrait"})", "",
       [](const R& r) {
         EXPECT_FALSE(r.aspectRatioPreset);
         EXPECT_EQ(r.aspectOrientation, "portrait");
       }},
      {R"({"aspectRatioPreset": 3})", "invalid type: integer `3`, expected a string"},
      {R"({"fillColor": null})", "invalid type: null, expected a string"},
      {R"({"lockAspect": 0})", "invalid type: integer `0`, expected a boolean"},
      {R"({"filter": "Nearest", "Width": 5, "fitTosize": 1})", "",
       [](const R& r) {
         // The filter name keeps its case here, although the resident decision accepts only lower
         // case names. Parsing therefore succeeds for a filter that is refused later.
         EXPECT_EQ(r.filter, "Nearest");
         EXPECT_EQ(r.width, 0u);
         EXPECT_TRUE(r.fitToSize);
       }},
      {R"(["fixed", 1, 2.5, 3, false, null, "landscape"])", "",
       [](const R& r) {
         EXPECT_EQ(r.mode, "fixed");
         // Whole numbers in an array are rounded by the same rule, so 2.5 becomes 3.
         EXPECT_EQ(r.width, 3u);
         EXPECT_FALSE(r.lockAspect);
         EXPECT_FALSE(r.aspectRatioPreset);
         EXPECT_EQ(r.aspectOrientation, "landscape");
         // The array stops after seven of the eleven fields, so the filter and everything after it
         // keep their defaults.
         EXPECT_EQ(r.filter, "lanczos3");
       }},
      {R"(["a", 1, 2, 3, true, null, null, "f", true, "m", "c", 1])",
       "invalid length 12, expected fewer elements in array"},
      {"false", "invalid type: boolean `false`, expected struct ResolutionParameters"},
  };
  run<R>(cases, parse_resolution_parameters, parse_resolution_parameters);
  // Position 8 agrees with the array form, where the ninth element is the fit setting.
  EXPECT_EQ(resolution_parameters_field_for_key("fitToSize"), 8u);
  EXPECT_EQ(resolution_parameters_field_for_key("Width"), resolution_parameters_no_field);
}

}  // namespace
