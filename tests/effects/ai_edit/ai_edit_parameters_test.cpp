#include "effects/ai_edit/ai_edit_parameters.h"

#include <gtest/gtest.h>

#include "effects/shared/record_cases.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;

template <class T>
std::expected<T, std::string> owned(qj::Value&& v) {
  return qj::from_value<T>(std::move(v));
}

void expect_edit_defaults(const AiEditParameters& p) {
  EXPECT_EQ(p.effectType, "edit");
  EXPECT_FALSE(p.assetId);
  EXPECT_FALSE(p.assetFilename);
  EXPECT_EQ(p.assetWidth, 0u);
  EXPECT_EQ(p.assetHeight, 0u);
  EXPECT_FALSE(p.assetMime);
}

void expect_outpaint_defaults(const AiOutpaintParameters& p) {
  EXPECT_EQ(p.outputMode, OutpaintOutputMode::canvas);
  EXPECT_FALSE(p.assetId);
  EXPECT_FALSE(p.assetFilename);
  EXPECT_EQ(p.assetWidth, 0u);
  EXPECT_EQ(p.assetHeight, 0u);
  EXPECT_FALSE(p.assetMime);
  EXPECT_EQ(p.transform.translate.x, 0.5f);
  EXPECT_EQ(p.transform.translate.y, 0.5f);
  EXPECT_EQ(p.transform.rotate, 0.0f);
  EXPECT_EQ(p.transform.scale.x, 1.0f);
  EXPECT_EQ(p.transform.scale.y, 1.0f);
  EXPECT_EQ(p.transform.anchor.x, 0.5f);
  EXPECT_EQ(p.transform.anchor.y, 0.5f);
  EXPECT_EQ(p.outpaintSourceWidth, 0u);
  EXPECT_EQ(p.outpaintSourceHeight, 0u);
  EXPECT_EQ(p.outpaintOffsetX, 0u);
  EXPECT_EQ(p.outpaintOffsetY, 0u);
  EXPECT_FALSE(p.outpaintCanvasOffsetX);
  EXPECT_FALSE(p.outpaintCanvasOffsetY);
}

TEST(AiEditParameters, Cases) {
  using R = AiEditParameters;
  std::vector<Case<R>> cases = {
      {"{}", "", expect_edit_defaults},
      {"[]", "", expect_edit_defaults},
      {R"({"assetId":null,"generationHistory":[{"prompt":1}]})", "", expect_edit_defaults},
      {R"(["upscale","a1","a.png",1024,768,"image/png"])", "",
       [](const R& p) {
         EXPECT_EQ(p.effectType, "upscale");
         EXPECT_EQ(p.assetId, "a1");
         EXPECT_EQ(p.assetWidth, 1024u);
         EXPECT_EQ(p.assetMime, "image/png");
       }},
      {R"({"assetWidth":4294967295})", "",
       [](const R& p) { EXPECT_EQ(p.assetWidth, 4294967295u); }},
      {R"(["edit",null,null,0,0,null,0])", "invalid length 7, expected fewer elements in array"},
      {R"({"effectType":null})", "invalid type: null, expected a string"},
      {R"({"assetWidth":1024.0})", "invalid type: floating point `1024.0`, expected u32"},
      {R"({"assetWidth":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"assetHeight":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"assetId":5})", "invalid type: integer `5`, expected a string"},
      {"null", "invalid type: null, expected struct AiEditParameters"},
      {R"("e")", "invalid type: string \"e\", expected struct AiEditParameters"},
  };
  record_cases::run<R>(cases, parse_ai_edit_parameters, owned<R>);
}

TEST(AiOutpaintParameters, Cases) {
  using R = AiOutpaintParameters;
  std::vector<Case<R>> cases = {
      {"{}", "", expect_outpaint_defaults},
      {"[]", "", expect_outpaint_defaults},
      {R"({"outpaintCanvasOffsetX":null,"generationHistory":1})", "", expect_outpaint_defaults},
      {R"({"outpaintCanvasOffsetX":0})", "",
       [](const R& p) { EXPECT_EQ(p.outpaintCanvasOffsetX, 0u); }},
      {R"({"outputMode":"image"})", "",
       [](const R& p) { EXPECT_EQ(p.outputMode, OutpaintOutputMode::image); }},
      {R"({"outputMode":{"image":null}})", "",
       [](const R& p) { EXPECT_EQ(p.outputMode, OutpaintOutputMode::image); }},
      {R"(["image","a","a.png",2048,2048,"image/png",[[0.5,0.5],0,[1,1],[0.5,0.5]],1024,1024,)"
       R"(512,512,10,null])",
       "",
       [](const R& p) {
         EXPECT_EQ(p.outpaintSourceWidth, 1024u);
         EXPECT_EQ(p.outpaintOffsetY, 512u);
         EXPECT_EQ(p.outpaintCanvasOffsetX, 10u);
         EXPECT_FALSE(p.outpaintCanvasOffsetY);
       }},
      {R"(["image",null,null,0,0,null,[[0,0],0,[1,1],[0,0]],0,0,0,0,null,null,0])",
       "invalid length 14, expected fewer elements in array"},
      {R"({"outpaintCanvasOffsetX":-10})", "invalid value: integer `-10`, expected u32"},
      {R"({"outpaintCanvasOffsetY":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"outpaintSourceWidth":640.0})", "invalid type: floating point `640.0`, expected u32"},
      {R"({"outputMode":"Image"})", "unknown variant `Image`, expected `image` or `canvas`"},
      {R"({"outputMode":"video"})", "unknown variant `video`, expected `image` or `canvas`"},
      {R"({"outputMode":null})", "invalid type: null, expected string or map"},
      {R"({"outputMode":{}})", "invalid value: map, expected map with a single key"},
      {R"({"transform":{}})", "missing field `translate`"},
      {R"({"transform":null})", "invalid type: null, expected struct Transform"},
      {"null", "invalid type: null, expected struct AiOutpaintParameters"},
      {"1", "invalid type: integer `1`, expected struct AiOutpaintParameters"},
  };
  record_cases::run<R>(cases, parse_ai_outpaint_parameters, owned<R>);

  EXPECT_EQ(parse_outpaint_output_mode(*qj::parse(R"("canvas")")), OutpaintOutputMode::canvas);
  EXPECT_EQ(parse_outpaint_output_mode(*qj::parse("0")).error(),
            "invalid type: integer `0`, expected string or map");
}

}  // namespace
