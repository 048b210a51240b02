/*
 * Turns JSON text into ImageParameters and checks both the values that come out and the exact
 * wording of each failure. A table row holds a JSON text, the error it must give (blank when
 * parsing must succeed) and a check for the parsed record; the rows go to the record_cases runner
 * together with a borrowing and a consuming reader. The later tests call the smaller readers
 * directly: the two enumerations, the key lookup and the lenient optional number. No test leaves
 * state behind for another.
 */
#include "effects/image_layer/image_parameters.h"

#include <gtest/gtest.h>

#include "effects/shared/record_cases.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;
using R = ImageParameters;

std::expected<R, std::string> borrowed(const qj::Value& v) {
  return parse_image_parameters(v);
}
// A named rvalue reference is itself an lvalue, so without std::move this call would pass its
// argument just as borrowed does and the consuming route would go unchecked.
std::expected<R, std::string> owned(qj::Value&& v) {
  return parse_image_parameters(std::move(v));
}

// Exact comparison is sound here because 0, 0.5 and 1 are all represented exactly as floats.
void expect_default_transform(const Transform& t) {
  EXPECT_EQ(t.translate.x, 0.5f);
  EXPECT_EQ(t.translate.y, 0.5f);
  EXPECT_EQ(t.rotate, 0.0f);
  EXPECT_EQ(t.scale.x, 1.0f);
  EXPECT_EQ(t.scale.y, 1.0f);
  EXPECT_EQ(t.anchor.x, 0.5f);
  EXPECT_EQ(t.anchor.y, 0.5f);
}

// For the optional fields, EXPECT_FALSE asks whether a value is present, not whether it is blank:
// an assetId that was given as an empty string would fail here. videoPath and videoFilename are
// plain strings, so they are compared with "" instead.
void expect_defaults(const R& p) {
  EXPECT_FALSE(p.assetId);
  EXPECT_FALSE(p.assetFilename);
  EXPECT_EQ(p.assetWidth, 0u);
  EXPECT_EQ(p.assetHeight, 0u);
  EXPECT_FALSE(p.assetMime);
  expect_default_transform(p.transform);
  EXPECT_FALSE(p.lockAspect);
  EXPECT_EQ(p.sourceKind, ImageSourceKind::image);
  EXPECT_FALSE(p.videoId);
  EXPECT_FALSE(p.captureId);
  EXPECT_EQ(p.trimInFrame, 0u);
  EXPECT_FALSE(p.trimOutFrame);
  EXPECT_FALSE(p.videoLoop);
  EXPECT_EQ(p.timelineStartSec, 0.0);
  EXPECT_EQ(p.videoTimeMode, VideoTimeMode::timeline);
  EXPECT_EQ(p.videoPositionSec, 0.0);
  EXPECT_EQ(p.mediaFps, 0.0);
  EXPECT_EQ(p.frameCount, 0u);
  EXPECT_EQ(p.videoPath, "");
  EXPECT_EQ(p.videoFilename, "");
}

// The closure copies n, because the table keeps it long after this call has returned.
auto trim_in(uint64_t n) {
  return [n](const R& p) { EXPECT_EQ(p.trimInFrame, n); };
}
auto trim_out(std::optional<uint64_t> n) {
  return [n](const R& p) { EXPECT_EQ(p.trimOutFrame, n); };
}

// Twenty values in the order of the key list in the KeyTable test. The sixth is the transform,
// itself in array form: translate, rotate, scale, anchor. Neighbouring values of the same type
// differ (640 and 480, 12 and 100), so a swap of two positions shows up.
const char* full20 =
    R"(["a1","a.png",640,480,"image/png",[[0.1,0.2],30,[2,3],[0,1]],true,"video","v1","c1",)"
    R"(12,100,true,1.5,"position",2.5,30,300,"/v.mp4","v.mp4"])";

TEST(ImageParameters, Cases) {
  std::string full21(full20);
  // Replaces the closing bracket with a comma, so that the appended null becomes a 21st element,
  // one more than the record has fields.
  full21.back() = ',';
  full21 += "null]";
  // Keys that match no field are skipped whatever their value, and matching is case-sensitive, so
  // "videoid" leaves videoId unset. When two fields are wrong, the error does not follow the order
  // of the text: the row with videoPath before assetWidth must report assetWidth. A transform has
  // no defaults for its own members, so an empty object fails on translate, although leaving the
  // whole transform out is fine.
  std::vector<Case<R>> cases = {
      {"{}", "", expect_defaults},
      {"[]", "", expect_defaults},
      {R"({"assetId":null,"trimOutFrame":null,"customPath":5,"outpaintSourceWidth":"x",)"
       R"("videoid":1})",
       "", expect_defaults},
      {full20, "",
       [](const R& p) {
         EXPECT_EQ(p.assetId, "a1");
         EXPECT_EQ(p.assetWidth, 640u);
         EXPECT_EQ(p.assetMime, "image/png");
         // The literal must be a float: 0.2 has no exact binary form, and a comparison with the
         // double 0.2 would fail.
         EXPECT_EQ(p.transform.translate.y, 0.2f);
         EXPECT_EQ(p.transform.rotate, 30.0f);
         EXPECT_EQ(p.transform.scale.y, 3.0f);
         EXPECT_EQ(p.transform.anchor.y, 1.0f);
         EXPECT_TRUE(p.lockAspect);
         EXPECT_EQ(p.sourceKind, ImageSourceKind::video);
         EXPECT_EQ(p.captureId, "c1");
         EXPECT_EQ(p.trimInFrame, 12u);
         EXPECT_EQ(p.trimOutFrame, 100u);
         EXPECT_EQ(p.videoTimeMode, VideoTimeMode::position);
         EXPECT_EQ(p.videoPositionSec, 2.5);
         EXPECT_EQ(p.frameCount, 300u);
         EXPECT_EQ(p.videoFilename, "v.mp4");
       }},
      {full21, "invalid length 21, expected fewer elements in array"},
      {R"({"assetId":""})", "", [](const R& p) { EXPECT_EQ(p.assetId, ""); }},
      {R"({"assetWidth":4294967295})", "",
       [](const R& p) { EXPECT_EQ(p.assetWidth, 4294967295u); }},
      {R"({"assetWidth":640.0})", "invalid type: floating point `640.0`, expected u32"},
      {R"({"assetHeight":1e3})", "invalid type: floating point `1000.0`, expected u32"},
      {R"({"assetWidth":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"assetWidth":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"assetWidth":"640"})", "invalid type: string \"640\", expected u32"},
      {R"({"trimInFrame":12.5})", "", trim_in(13)},
      {R"({"trimInFrame":12.4})", "", trim_in(12)},
      {R"({"trimInFrame":-3})", "", trim_in(0)},
      {R"({"trimInFrame":1e30})", "", trim_in(18446744073709551615u)},
      {R"({"trimInFrame":"12"})", "expected numeric value"},
      {R"({"trimInFrame":null})", "expected numeric value"},
      {R"({"frameCount":false})", "expected numeric value"},
      {R"({"trimOutFrame":2.5})", "", trim_out(3)},
      {R"({"trimOutFrame":-7})", "", trim_out(0)},
      {R"({"trimOutFrame":true})", "expected numeric value or null"},
      {R"({"trimOutFrame":"9"})", "expected numeric value or null"},
      {R"({"sourceKind":"video"})", "",
       [](const R& p) { EXPECT_EQ(p.sourceKind, ImageSourceKind::video); }},
      {R"({"sourceKind":{"video":null}})", "",
       [](const R& p) { EXPECT_EQ(p.sourceKind, ImageSourceKind::video); }},
      {R"({"sourceKind":"Video"})",
       "unknown variant `Video`, expected one of `image`, `video`, `live`"},
      {R"({"sourceKind":{}})", "invalid value: map, expected map with a single key"},
      {R"({"videoTimeMode":"frame"})",
       "unknown variant `frame`, expected `timeline` or `position`"},
      {R"({"transform":{}})", "missing field `translate`"},
      {R"({"transform":{"translate":[0,0],"rotate":0,"scale":[1,1]}})", "missing field `anchor`"},
      {R"({"transform":null})", "invalid type: null, expected struct Transform"},
      {R"({"transform":[[0,0],0,[1,1]]})",
       "invalid length 3, expected struct Transform with 4 elements"},
      {R"({"transform":{"translate":[0],"rotate":0,"scale":[1,1],"anchor":[0,0]}})",
       "invalid length 1, expected struct Vec2 with 2 elements"},
      {R"({"videoPath":null})", "invalid type: null, expected a string"},
      {R"({"mediaFps":30})", "", [](const R& p) { EXPECT_EQ(p.mediaFps, 30.0); }},
      {R"({"mediaFps":"30"})", "invalid type: string \"30\", expected f64"},
      {R"({"lockAspect":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"assetMime":3})", "invalid type: integer `3`, expected a string"},
      {R"({"videoPath":1,"assetWidth":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {"null", "invalid type: null, expected struct ImageParameters"},
      {"true", "invalid type: boolean `true`, expected struct ImageParameters"},
      {"5", "invalid type: integer `5`, expected struct ImageParameters"},
      {R"("img")", "invalid type: string \"img\", expected struct ImageParameters"},
  };
  record_cases::run<R>(cases, borrowed, owned);
}

TEST(ImageParameters, EnumerationReaders) {
  // Folds success and failure into one string, the variant's name or the error text, so that each
  // expectation is a single comparison. The JSON must be well formed, since the parse result is
  // dereferenced without a check. The consuming call is compared on success or failure alone.
  auto kind = [](const char* json) {
    auto r = parse_image_source_kind(*qj::parse(json));
    auto o = parse_image_source_kind(qj::Value(*qj::parse(json)));
    EXPECT_EQ(r.has_value(), o.has_value());
    return r ? std::string(qj::enum_name(*r)) : r.error();
  };
  EXPECT_EQ(kind(R"("live")"), "live");
  // The object form names the variant by its only key and must carry null as the value.
  EXPECT_EQ(kind(R"({"live":null})"), "live");
  EXPECT_EQ(kind(R"({"live":0})"), "invalid type: integer `0`, expected unit");
  // Both names are valid, but two keys are as wrong as none.
  EXPECT_EQ(kind(R"({"live":null,"video":null})"),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(kind("{}"), "invalid value: map, expected map with a single key");
  EXPECT_EQ(kind(R"("canvas")"),
            "unknown variant `canvas`, expected one of `image`, `video`, `live`");
  // The name is judged before the value: the 1 would also be wrong, yet the unknown variant is
  // what gets reported.
  EXPECT_EQ(kind(R"({"canvas":1})"),
            "unknown variant `canvas`, expected one of `image`, `video`, `live`");
  auto mode = [](const char* json) {
    auto r = parse_video_time_mode(*qj::parse(json));
    return r ? std::string(qj::enum_name(*r)) : r.error();
  };
  EXPECT_EQ(mode(R"("position")"), "position");
  EXPECT_EQ(mode("1"), "invalid type: integer `1`, expected string or map");
  EXPECT_EQ(mode("null"), "invalid type: null, expected string or map");
}

TEST(ImageParameters, KeyTable) {
  // The order matters: each name must stand at the index the lookup returns for it. The loop runs
  // to image_parameters_field_count, so a field added there needs its name added here too, or the
  // loop would read past the array.
  const char* keys[] = {"assetId",   "assetFilename",    "assetWidth",    "assetHeight",
                        "assetMime", "transform",        "lockAspect",    "sourceKind",
                        "videoId",   "captureId",        "trimInFrame",   "trimOutFrame",
                        "videoLoop", "timelineStartSec", "videoTimeMode", "videoPositionSec",
                        "mediaFps",  "frameCount",       "videoPath",     "videoFilename"};
  for (size_t i = 0; i < image_parameters_field_count; ++i)
    EXPECT_EQ(image_parameters_field_for_key(keys[i]), i) << keys[i];
  EXPECT_EQ(image_parameters_field_for_key("videoTimeMode"), 14u);
  EXPECT_EQ(image_parameters_field_for_key("timelineStartSec"), 13u);
  // Only an exact match counts: a change of case or a trailing blank is enough to miss.
  for (const char* k : {"videoid", "customPath", "", "assetId "})
    EXPECT_FALSE(image_parameters_field_for_key(k)) << k;
}

TEST(ImageParameters, LenientOptionalNumber) {
  // The result has two layers: the outer one tells success from failure, the inner one a number
  // from null. The values are compared only when both calls succeed, as a failed result has
  // nothing to dereference.
  auto read = [](const char* json) {
    auto r = read_lenient_optional_number(*qj::parse(json));
    auto o = read_lenient_optional_number(qj::Value(*qj::parse(json)));
    EXPECT_EQ(r.has_value(), o.has_value());
    if (r && o) {
      EXPECT_EQ(*r, *o);
    }
    return r;
  };
  EXPECT_EQ(read("null").value(), std::optional<uint64_t>{});
  // Halves round away from zero; rounding to the nearest even number would give 0 here.
  EXPECT_EQ(read("0.5").value(), std::optional<uint64_t>{1});
  EXPECT_EQ(read("18446744073709551615").value(), std::optional<uint64_t>{18446744073709551615u});
  EXPECT_EQ(read("[]").error(), "expected numeric value or null");
}

}  // namespace
