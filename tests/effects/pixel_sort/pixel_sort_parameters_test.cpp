/*
 * Reads pixel sort records from JSON and checks every rule of the reader: defaults, accepted
 * values, error texts and the place of each field. A record comes either as an object with named
 * keys or as an array in which the position selects the field, and both must give the same result.
 * Records are compared through their JSON text, which covers every field written there at once.
 * The last test takes a record one step further, through the completion that fits it to an image
 * size.
 */
#include "effects/pixel_sort/pixel_sort_parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "support/record_forms.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;
using P = PixelSortParameters;

// A 101-element array with a distinct, well-typed value at every position: position i holds
// i + 0.5 for an f32 (and an optional f32), i for an integer, "s<i>" for a text, true for a
// bool, and one stop for `stops`.
qj::Value distinct_elements() {
  // Takes order and kinds from the text of a default record. An ordered parse is needed because
  // the element number is the field's position; a plain nlohmann object would sort the keys by
  // name.
  auto ordered = nlohmann::ordered_json::parse(qj::to_text(P{}));
  qj::Value array = qj::Value::array();
  size_t i = 0;
  for (auto& item : ordered.items()) {
    const auto& v = item.value();
    // Floats are tested first because is_number is true for them as well. A null is an optional
    // f32 without a value, so it gets a number of the same kind. Halves are exact in an f32, so
    // the fields can be compared with ==.
    if (v.is_number_float() || v.is_null()) {
      array.push_back(static_cast<double>(i) + 0.5);
    } else if (v.is_number()) {
      array.push_back(i);
    } else if (v.is_string()) {
      array.push_back("s" + std::to_string(i));
    } else if (v.is_boolean()) {
      array.push_back(true);
    } else {
      // What is left is the stops list, which gets one stop in array form.
      array.push_back(qj::parse(R"([[0.5,"#abc"]])").value());
    }
    // Counts every element whatever its kind; counting per kind would break the link between value
    // and position.
    ++i;
  }
  return array;
}

TEST(PixelSortParameters, DefaultsOfBothForms) {
  forms::expect_defaults<P>(parse_pixel_sort_parameters);
  // An empty array reaches no field, so everything below is a default.
  auto r = parse_pixel_sort_parameters(*qj::parse("[]"));
  ASSERT_TRUE(r);
  const P& p = *r;
  // Positions 0-20.
  EXPECT_EQ(p.sortBy, "");
  EXPECT_EQ(p.order, "");
  EXPECT_EQ(p.target, "");
  EXPECT_EQ(p.trigger, "");
  EXPECT_EQ(p.intervalMode, "");
  // One check for several flags: a single true among them makes it fail.
  EXPECT_FALSE(p.inverse || p.mirror || p.onlySorted);
  EXPECT_EQ(p.mirrorKnee, 50.0f);
  EXPECT_EQ(p.intervalLengthVariance, 100.0f);
  EXPECT_EQ(p.maxLengthUnit, "%");
  EXPECT_EQ(p.minLengthUnit, "%");
  EXPECT_EQ(p.intervalLengthUnit, "%");
  EXPECT_EQ(p.intervalSeed, 0u);
  // Positions 21-64.
  EXPECT_EQ(p.pathMode, "");
  EXPECT_EQ(p.intervalThickness, 1.0f);
  for (const std::string* unit :
       {&p.intervalThicknessUnit, &p.wavelengthUnit, &p.amplitudeUnit, &p.pathWidthUnit,
        &p.pathWaveAmplitudeUnit, &p.rainNoiseAmplitudeUnit, &p.fieldScaleUnit,
        &p.sourceBlurUnit}) {
    EXPECT_EQ(*unit, "px");
  }
  EXPECT_EQ(p.pathStartX, 0.15f);
  EXPECT_EQ(p.pathStartY, 0.5f);
  EXPECT_EQ(p.pathEndX, 0.85f);
  EXPECT_EQ(p.pathEndY, 0.5f);
  // This asks whether a value is present, not whether it is zero; a control point of 0.0 would
  // count as present and fail.
  EXPECT_FALSE(p.pathControl1X || p.pathControl1Y || p.pathControl2X || p.pathControl2Y);
  EXPECT_EQ(p.pathWidth, 24.0f);
  EXPECT_EQ(p.pathDirection, "forward");
  EXPECT_EQ(p.pathWaveFrequency, 3.0f);
  EXPECT_EQ(p.pathStartWidth, 100.0f);
  EXPECT_EQ(p.pathEndWidth, 100.0f);
  EXPECT_FALSE(p.sweepMirror);
  EXPECT_EQ(p.rainSeed, 0u);
  // Positions 65-100.
  EXPECT_EQ(p.dipoleSign, "");
  EXPECT_EQ(p.fieldOctaves, 0);
  EXPECT_EQ(p.curveSmoothness, 100.0f);
  EXPECT_FALSE(p.continuousStreamlines || p.feather || p.gradient);
  EXPECT_EQ(p.streamlineStyle, "");
  EXPECT_EQ(p.pathAntialias, 20.0f);
  EXPECT_EQ(p.featherKnee, 20.0f);
  EXPECT_EQ(p.palette, "quorvane");
  EXPECT_TRUE(p.stops.empty());
  EXPECT_EQ(p.colorSpace, "oklab");
  EXPECT_EQ(p.quantity, 0.0f);
  // The image size is not part of the 101 input fields, which end with quantity at position 100.
  // It stays 0 until complete_pixel_sort_parameters fills it in.
  EXPECT_EQ(p.image_width, 0);
  EXPECT_EQ(p.image_height, 0);
}

TEST(PixelSortParameters, Cases) {
  const float inf = std::numeric_limits<float>::infinity();
  // A case is the JSON text, the expected error and, for a record that reads, a check of the
  // result. An empty error text means that reading must succeed.
  std::vector<Case<P>> cases = {
      // The whole value.
      {"5", "invalid type: integer `5`, expected struct PixelSortParameters"},
      {"null", "invalid type: null, expected struct PixelSortParameters"},
      {"true", "invalid type: boolean `true`, expected struct PixelSortParameters"},
      {R"("x")", "invalid type: string \"x\", expected struct PixelSortParameters"},
      // Array form.
      {R"(["hue","descending",true])", "",
       [](const P& p) {
         EXPECT_EQ(p.sortBy, "hue");
         EXPECT_EQ(p.order, "descending");
         EXPECT_TRUE(p.inverse);
         P expected;
         expected.sortBy = "hue";
         expected.order = "descending";
         expected.inverse = true;
         // Comparing the whole text also catches a value that has landed in a field this case does
         // not name.
         EXPECT_EQ(qj::to_text(p), qj::to_text(expected));
       }},
      {"[5]", "invalid type: integer `5`, expected a string"},
      {R"(["hue",1])", "invalid type: integer `1`, expected a string"},
      // Scalar rules of the field kinds.
      {R"({"intervalSeed":2.5,"rainSeed":3.5,"fieldSeed":-0.5})", "",
       [](const P& p) {
         // Seeds accept fractions, and halves round away from zero: 2.5 gives 3, where rounding to
         // even would give 2. -0.5 ends at 0, the lowest seed.
         EXPECT_EQ(p.intervalSeed, 3u);
         EXPECT_EQ(p.rainSeed, 4u);
         EXPECT_EQ(p.fieldSeed, 0u);
       }},
      {R"({"intervalSeed":-7,"rainSeed":4294967296,"fieldSeed":12.5})", "",
       [](const P& p) {
         // Out of range seeds are clamped and not refused: -7 becomes 0, and 4294967296, one above
         // the largest 32-bit value, becomes 4294967295.
         EXPECT_EQ(p.intervalSeed, 0u);
         EXPECT_EQ(p.rainSeed, 4294967295u);
         EXPECT_EQ(p.fieldSeed, 13u);
       }},
      {R"({"rainSeed":7.6,"fieldSeed":5000000000,"intervalSeed":-3})", "",
       [](const P& p) {
         // Rounding and clamping are rules of the seeds only. fieldOctaves, further down, takes
         // nothing but integers that fit an i32, so 4.0 and 2147483648 are both errors there.
         EXPECT_EQ(p.rainSeed, 8u);
         EXPECT_EQ(p.fieldSeed, 4294967295u);
         EXPECT_EQ(p.intervalSeed, 0u);
       }},
      {R"({"intervalSeed":"7"})", "expected numeric value"},
      {R"({"intervalSeed":true})", "expected numeric value"},
      {R"({"intervalSeed":null})", "expected numeric value"},
      {R"({"intervalSeed":[]})", "expected numeric value"},
      {R"({"rainSeed":"7"})", "expected numeric value"},
      {R"({"fieldSeed":"7"})", "expected numeric value"},
      {R"({"mirrorKnee":7,"thresholdLower":-3,"thresholdUpper":1e300,"angle":45})", "",
       [inf](const P& p) {
         // Integers are fine for an f32 field, negative ones included.
         EXPECT_EQ(p.mirrorKnee, 7.0f);
         EXPECT_EQ(p.thresholdLower, -3.0f);
         // 1e300 is a valid JSON number but too large for an f32; it becomes infinity and is not
         // reported as an error.
         EXPECT_EQ(p.thresholdUpper, inf);
         EXPECT_EQ(p.angle, 45.0f);
       }},
      {R"({"mirrorKnee":"50"})", "invalid type: string \"50\", expected f32"},
      {R"({"mirrorKnee":true})", "invalid type: boolean `true`, expected f32"},
      {R"({"angle":null})", "invalid type: null, expected f32"},
      {R"({"sortBy":null})", "invalid type: null, expected a string"},
      {R"({"pathMode":null})", "invalid type: null, expected a string"},
      {R"({"pathMode":3})", "invalid type: integer `3`, expected a string"},
      {R"({"dipoleSign":null})", "invalid type: null, expected a string"},
      {R"({"inverse":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"mirror":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"sweepMirror":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"gradient":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"fieldOctaves":4})", "", [](const P& p) { EXPECT_EQ(p.fieldOctaves, 4); }},
      {R"({"fieldOctaves":-3})", "", [](const P& p) { EXPECT_EQ(p.fieldOctaves, -3); }},
      {R"({"fieldOctaves":4.0})", "invalid type: floating point `4.0`, expected i32"},
      {R"({"fieldOctaves":2.0})", "invalid type: floating point `2.0`, expected i32"},
      {R"({"fieldOctaves":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"fieldOctaves":3000000000})", "invalid value: integer `3000000000`, expected i32"},
      {R"({"fieldOctaves":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
      {R"({"fieldOctaves":"4"})", "invalid type: string \"4\", expected i32"},
      // Optional control points: null or absent is none.
      {R"({"pathControl1X":null,"pathControl2Y":0.25})", "",
       [](const P& p) {
         // An explicit null and a missing key, as for pathControl1Y, end the same way. Null is an
         // error for ordinary numbers such as angle.
         EXPECT_FALSE(p.pathControl1X);
         EXPECT_FALSE(p.pathControl1Y);
         EXPECT_EQ(p.pathControl2Y, 0.25f);
       }},
      {R"({"pathControl1X":"0.2"})", "invalid type: string \"0.2\", expected f32"},
      // Texts and numbers are stored as given.
      {R"({"pathMode":"Linear","sortBy":"Hue","palette":"","colorSpace":"OKLAB",
           "intervalThickness":-3,"pathStartX":7.5,"curveSmoothness":250,"obstacleRadius":-1})",
       "",
       [](const P& p) {
         EXPECT_EQ(p.pathMode, "Linear");
         EXPECT_EQ(p.sortBy, "Hue");
         // An empty text that is given replaces the default "quorvane"; only a missing key keeps
         // it.
         EXPECT_EQ(p.palette, "");
         EXPECT_EQ(p.colorSpace, "OKLAB");
         EXPECT_EQ(p.intervalThickness, -3.0f);
         EXPECT_EQ(p.pathStartX, 7.5f);
         // Reading does not limit ranges, so code that uses the record must expect values such as
         // 250 or a negative radius.
         EXPECT_EQ(p.curveSmoothness, 250.0f);
         EXPECT_EQ(p.obstacleRadius, -1.0f);
       }},
      // Keys are exact: other spellings and unknown keys are skipped with any value.
      {R"({"SortBy":"hue","sort_by":"hue","PathMode":"wave","featherknee":5,
           "woodSeed":{"a":[1,null]},"gradientEndColor":[1,2],"effectType":7})",
       "",
       [](const P& p) {
         EXPECT_EQ(p.sortBy, "");
         EXPECT_EQ(p.pathMode, "");
         // The default is still there because "featherknee" differs from the key by one capital
         // letter.
         EXPECT_EQ(p.featherKnee, 20.0f);
       }},
      // Of two bad values the key first in byte order is reported.
      {R"({"sortBy":1,"angle":"x"})", "invalid type: string \"x\", expected f32"},
      {R"({"stops":null,"quantity":"all"})", "invalid type: string \"all\", expected f32"},
      // The stops list.
      {R"({"stops":[[0,"#000"],{"position":1,"color":"#fff","alpha":null}]})", "",
       [](const P& p) {
         // The list mixes both forms of a stop: an array of position, colour, alpha and interp, or
         // an object with these keys. Position and colour are required, the other two may be
         // missing or null.
         ASSERT_EQ(p.stops.size(), 2u);
         EXPECT_EQ(p.stops[0].position, 0.0f);
         EXPECT_EQ(p.stops[0].color, "#000");
         EXPECT_EQ(p.stops[1].position, 1.0f);
         EXPECT_FALSE(p.stops[0].alpha || p.stops[1].alpha);
         EXPECT_FALSE(p.stops[0].interp || p.stops[1].interp);
       }},
      {R"({"stops":[[0,"#000"],[1,"#fff",null,"smooth"]]})", "",
       [](const P& p) {
         ASSERT_EQ(p.stops.size(), 2u);
         // The null in third place stands for the alpha, so that the fourth element can be given
         // without one.
         EXPECT_EQ(p.stops[1].interp, "smooth");
       }},
      {R"({"stops":null})", "invalid type: null, expected a sequence"},
      {R"({"stops":{}})", "invalid type: map, expected a sequence"},
      {R"({"stops":[5]})", "invalid type: integer `5`, expected struct ColorStop"},
      {R"({"stops":[{"color":"#fff"}]})", "missing field `position`"},
      {R"({"stops":[{"position":0.5}]})", "missing field `color`"},
      {R"({"stops":[[0.5]]})", "invalid length 1, expected struct ColorStop with 4 elements"},
      {R"({"stops":[[0,"#000",null,null,1]]})",
       "invalid length 5, expected fewer elements in array"},
      {R"({"stops":[{"position":"0","color":"#fff"}]})",
       "invalid type: string \"0\", expected f32"},
  };
  forms::run<P>(cases, parse_pixel_sort_parameters);
}

TEST(PixelSortParameters, ArrayPositions) {
  const qj::Value all = distinct_elements();
  // Stops the test if the helper and the reader disagree on the number of fields, since the
  // positions below would then mean nothing.
  ASSERT_EQ(all.size(), pixel_sort_field_count);

  // Every position of a full array lands in its own field; the object of the same values
  // gives the same record.
  auto full = parse_pixel_sort_parameters(all);
  ASSERT_TRUE(full) << full.error();
  // The expected values spell out the position: "s21" in pathMode means element 21, and 35.5 in
  // pathControl1X means element 35.
  EXPECT_EQ(full->sortBy, "s0");
  EXPECT_TRUE(full->inverse);
  EXPECT_EQ(full->mirrorKnee, 4.5f);
  EXPECT_EQ(full->intervalSeed, 19u);
  EXPECT_EQ(full->pathMode, "s21");
  EXPECT_EQ(full->pathControl1X, 35.5f);
  EXPECT_EQ(full->pathControl2Y, 38.5f);
  EXPECT_EQ(full->pathEndX, 39.5f);
  EXPECT_EQ(full->rainSeed, 64u);
  EXPECT_EQ(full->dipoleAX, 65.5f);
  EXPECT_EQ(full->fieldOctaves, 80);
  EXPECT_EQ(full->fieldSeed, 81u);
  ASSERT_EQ(full->stops.size(), 1u);
  EXPECT_EQ(full->colorSpace, "s99");
  EXPECT_EQ(full->quantity, 100.5f);
  qj::Value object = qj::Value::object();
  const auto& fields = describe(qj::tag<P>{}).info().fields;
  // Relies on the field descriptions being listed in array order, so that entry i names the key of
  // element i.
  for (size_t i = 0; i < fields.size(); ++i) object[fields[i].key] = all[i];
  auto by_key = parse_pixel_sort_parameters(object);
  ASSERT_TRUE(by_key) << by_key.error();
  EXPECT_EQ(qj::to_text(*by_key), qj::to_text(*full));

  // A prefix sets the fields it reaches and leaves the rest at their defaults.
  auto prefix = [&](size_t n) {
    qj::Value a = qj::Value::array();
    for (size_t i = 0; i < n; ++i) a.push_back(all[i]);
    auto r = parse_pixel_sort_parameters(a);
    EXPECT_TRUE(r) << r.error();
    // An ASSERT cannot be used in a lambda that returns a value, so a failed read is recorded
    // above and the checks go on with a default record.
    return r.value_or(P{});
  };
  // 21 elements fill positions 0 to 20. pathMode sits at 21, so it is the first field left at its
  // default, and one element more sets it.
  P p21 = prefix(21);
  EXPECT_EQ(p21.intervalShift, 20.5f);
  EXPECT_EQ(p21.pathMode, "");
  P p22 = prefix(22);
  EXPECT_EQ(p22.pathMode, "s21");
  EXPECT_EQ(p22.angle, 0.0f);
  // Cuts between the two coordinates of the path's end: x comes from the array, y keeps its
  // default of 0.5.
  P p40 = prefix(40);
  EXPECT_EQ(p40.pathEndX, 39.5f);
  EXPECT_EQ(p40.pathEndY, 0.5f);
  // The same boundary check one field either side of rainSeed: 64 elements stop just before
  // position 64, and 65 include it.
  P p64 = prefix(64);
  EXPECT_EQ(p64.rainNoiseAmplitudeUnit, "s63");
  EXPECT_EQ(p64.rainSeed, 0u);
  P p65 = prefix(65);
  EXPECT_EQ(p65.rainSeed, 64u);
  EXPECT_EQ(p65.dipoleAX, 0.0f);
  // A default other than zero shows that fields not reached keep their defaults and are not
  // cleared.
  EXPECT_EQ(p65.curveSmoothness, 100.0f);

  // One element too many fails after the 101 fields are read; a bad element before it wins.
  qj::Value over = all;
  over.push_back(0);
  EXPECT_EQ(parse_pixel_sort_parameters(over).error(),
            "invalid length 102, expected fewer elements in array");
  // Position 2 is inverse, a boolean. The array is still one element too long, but the wrong type
  // is met first and is the error reported.
  over[2] = 7;
  EXPECT_EQ(parse_pixel_sort_parameters(over).error(),
            "invalid type: integer `7`, expected a boolean");

  // The text form and the consuming form give the same record.
  auto text = qj::from_text<P>(qj::to_text(all));
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(qj::to_text(*text), qj::to_text(*full));
  // Hands over a temporary copy, as `all` is const and cannot be given up itself.
  auto owned = parse_pixel_sort_parameters(qj::Value(all));
  ASSERT_TRUE(owned) << owned.error();
  EXPECT_EQ(qj::to_text(*owned), qj::to_text(*full));
}

TEST(PixelSortParameters, FormReaders) {
  // Unlike parse_pixel_sort_parameters, which takes both forms, each of these two readers accepts
  // one form and reports the other as a wrong type.
  auto array = parse_pixel_sort_parameters_array(*qj::parse(R"(["hue"])"));
  ASSERT_TRUE(array);
  EXPECT_EQ(array->sortBy, "hue");
  auto fields = parse_pixel_sort_parameters_fields(*qj::parse(R"({"order":"up"})"));
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->order, "up");
  EXPECT_EQ(parse_pixel_sort_parameters_array(*qj::parse("{}")).error(),
            "invalid type: map, expected struct PixelSortParameters");
  EXPECT_EQ(parse_pixel_sort_parameters_fields(*qj::parse("[]")).error(),
            "invalid type: sequence, expected struct PixelSortParameters");
}

TEST(PixelSortParameters, KeyMap) {
  forms::expect_key_map<P>(pixel_sort_parameters_field_for_key, pixel_sort_field_count);
  EXPECT_EQ(pixel_sort_parameters_field_for_key("sortBy"), 0u);
  EXPECT_EQ(pixel_sort_parameters_field_for_key("rainSeed"), 64u);
  EXPECT_EQ(pixel_sort_parameters_field_for_key("quantity"), 100u);
  // An unknown key gives 101, the field count, which is one past the last valid position. Callers
  // have to compare with it before using the result as an index.
  EXPECT_EQ(pixel_sort_parameters_field_for_key("sort_by"), 101u);
  // The keys are 5 to 22 bytes long, none of 19 or 20.
  size_t shortest = 100, longest = 0;
  // Pins down the key lengths in bytes: a new field whose key is shorter than 5, longer than 22,
  // or exactly 19 or 20 bytes makes this test fail.
  for (const auto& f : describe(qj::tag<P>{}).info().fields) {
    shortest = std::min(shortest, f.key.size());
    longest = std::max(longest, f.key.size());
    EXPECT_NE(f.key.size(), 19u) << f.key;
    EXPECT_NE(f.key.size(), 20u) << f.key;
  }
  EXPECT_EQ(shortest, 5u);
  EXPECT_EQ(longest, 22u);
}

TEST(PixelSortParameters, CompletionByTheDispatch) {
  auto r = parse_pixel_sort_parameters(*qj::parse(R"({"angle":90,"origin":25,"rainAngle":90})"));
  ASSERT_TRUE(r);
  // Changes the record in place, so angle means degrees before this call and radians after it.
  complete_pixel_sort_parameters(*r, 400, 300);
  EXPECT_EQ(r->image_width, 400);
  EXPECT_EQ(r->image_height, 300);
  // The sign flips as well as the unit: 90 degrees becomes -90 * pi / 180, about -1.5708. The
  // tolerance allows for f32 rounding.
  EXPECT_NEAR(r->angle, -std::numbers::pi_v<float> / 2, 1e-6f);
  EXPECT_EQ(r->origin, 200.0f);
  EXPECT_EQ(r->rainAngle, 90.0f);  // left in degrees
}

}  // namespace
