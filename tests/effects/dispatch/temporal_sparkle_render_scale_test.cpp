// The temporal effects, sparkle, the flow material, the particles, modulation and sonification
// draw their lengths given in pixels at the render scale: 2L pixels rendered at scale 0.5 give
// the frame that L pixels give at scale 1, 2L pixels at scale 1 give another frame, and lengths
// in percent do not depend on the scale.
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/resident_dispatch.h"
#include "gpu/context/gpu_context.h"
#include "gpu/layer/layer_buffer.h"
#include "json/value.h"
#include "support/render_scale_runs.h"

namespace quorvane::effects {
namespace {

constexpr uint32_t kTsW = 48;
constexpr uint32_t kTsH = 32;

struct TsCase {
  const char* name;
  const char* type;
  // The parameters with `@` where the length goes and `#` where its unit goes.
  const char* parameters;
  const char* length;  // L; 2L is written at scale 0.5
  const char* doubled;
  const char* px = "px";  // the unit text that means pixels
};

std::string ts_fill(const TsCase& c, const std::string& length, const std::string& unit) {
  std::string s = c.parameters;
  s = quorvane::testing::fill_placeholder(s, '@', length);
  s = quorvane::testing::fill_placeholder(s, '#', unit);
  return s;
}

const TsCase kTsCpuCases[] = {
    {"feedback warp offset", "temporal_feedback_warp",
     R"({"offsetX":@,"offsetXUnit":"#","offsetY":@,"offsetYUnit":"#","feedback":0.8})", "3", "6"},
    {"feedback warp linear distance", "temporal_feedback_warp",
     R"({"warpMode":"linear","linearDistance":@,"linearDistanceUnit":"#","angle":30,"feedback":0.8})",
     "3", "6"},
    {"RGB delay shift", "temporal_rgb_delay",
     R"({"shiftX":@,"shiftXUnit":"#","shiftY":@,"shiftYUnit":"#","redLag":0.9})", "3", "6"},
    {"pixel smear distance", "temporal_pixel_smear",
     R"({"distance":@,"distanceUnit":"#","angle":30,"threshold":0.01,"strength":1})", "3", "6"},
    {"temporal pixel sort interval", "temporal_pixel_sort",
     R"({"interval":@,"intervalUnit":"#","threshold":0.01})", "4", "8"},
    {"temporal motion trails length", "temporal_motion_trails",
     R"({"length":@,"lengthUnit":"#","highlightThreshold":0.5,"usesTemporalFrames":true})", "4",
     "8"},
    {"motion trails length", "surface",
     R"({"effectType":"motion_trails","length":@,"lengthUnit":"#","highlightThreshold":0.5})", "4",
     "8"},
    {"data mosh block and search", "temporal_data_mosh",
     R"({"moshBlockSize":@,"moshBlockSizeUnit":"#","searchRadius":@,"searchRadiusUnit":"#"})", "4",
     "8"},
    {"sparkle size and distance", "surface",
     R"({"effectType":"sparkle","size":@,"sizeUnit":"#","minDistance":@,"minDistanceUnit":"#","density":20000,"placement":"random","seed":5})",
     "4", "8"},
    {"flow scale", "reaction_fusion", R"({"scale":@,"scaleUnit":"#","style":"cells"})", "16", "32"},
    {"particle scatter distance", "particle",
     R"({"effectType":"scatter","scatterAmount":@,"scatterAmountUnit":"#","seed":2})", "3", "6"},
    {"particle size", "particle",
     R"({"effectType":"dust","particleSize":@,"particleSizeUnit":"#","density":0.9,"seed":2})", "2",
     "4"},
    {"modulation stamp size", "modulation",
     R"({"carrierShape":"pixels","pixelSize":@,"pixelSizeUnit":"#","lineCount":0.3,"pixelsPerLine":8})",
     "3", "6"},
    {"modulation chroma split (pixels only)", "modulation",
     R"({"carrierShape":"lines","rgbChromaOffset":@,"lineCount":0.3})", "2", "4"},
};

// Sonification reads "px" as a distance and any other text other than a percent as its own
// unit; it runs the audio effects with FFmpeg on the CPU path and on the GPU resident.
const TsCase kTsSonificationCases[] = {
    {"sonification echo delay", "sonification",
     R"({"effectType":"echo","delay":@,"delayUnit":"#"})", "4", "8"},
    {"sonification lowpass frequency", "sonification",
     R"({"effectType":"lowpass","frequency":@,"frequencyUnit":"#"})", "2", "4"},
    {"sonification chorus depth and speed", "sonification",
     R"({"effectType":"chorus","delay":@,"delayUnit":"#","depth":@,"depthUnit":"#","speed":@,"speedUnit":"#"})",
     "2", "4"},
};

std::expected<std::vector<uint8_t>, std::string> ts_cpu(const char* type, const std::string& text,
                                                        float scale) {
  const auto params = json::parse(text);
  if (!params) return std::unexpected("unreadable JSON " + text);
  const auto photo = quorvane::testing::scale_test_photo(kTsW, kTsH, 0);
  const CpuFrame previous{quorvane::testing::scale_test_photo(kTsW, kTsH, 5), kTsW, kTsH};
  DispatchRequest r;
  r.effect_type = type;
  r.pixels = photo;
  r.width = kTsW;
  r.height = kTsH;
  r.canvas_width = kTsW;
  r.canvas_height = kTsH;
  r.parameters = &*params;
  r.render_scale = scale;
  r.previous_output = &previous;
  auto out = dispatch_effect(r);
  if (!out) return std::unexpected(out.error());
  return out->pixels;
}

std::optional<std::vector<uint8_t>> ts_resident(const char* type, const std::string& text,
                                                float scale) {
  return quorvane::testing::resident_at_scale(
      type, text, quorvane::testing::scale_test_photo(kTsW, kTsH, 0), kTsW, kTsH, scale);
}

void ts_expect_cpu_case(const TsCase& c) {
  SCOPED_TRACE(c.name);
  const auto full = ts_cpu(c.type, ts_fill(c, c.length, c.px), 1.0f);
  ASSERT_TRUE(full.has_value()) << full.error();
  ASSERT_EQ(full->size(), size_t{kTsW} * kTsH * 4);
  const auto half = ts_cpu(c.type, ts_fill(c, c.doubled, c.px), 0.5f);
  const auto other = ts_cpu(c.type, ts_fill(c, c.doubled, c.px), 1.0f);
  ASSERT_TRUE(half && other);
  EXPECT_EQ(quorvane::testing::bytes_differing(*half, *full), 0u);
  EXPECT_NE(quorvane::testing::bytes_differing(*other, *full), 0u);
  if (std::string(c.parameters).find('#') == std::string::npos) return;  // no unit
  const auto pct_half = ts_cpu(c.type, ts_fill(c, c.length, "%"), 0.5f);
  const auto pct_full = ts_cpu(c.type, ts_fill(c, c.length, "%"), 1.0f);
  ASSERT_TRUE(pct_half && pct_full);
  EXPECT_EQ(quorvane::testing::bytes_differing(*pct_half, *pct_full), 0u);
}

TEST(TemporalSparkleRenderScale, CpuPathDrawsPixelLengthsAtTheScale) {
  // Several of these effects draw only with a GPU (on the CPU-visible path too).
  if (!quorvane::gpu::shared_gpu_context()) GTEST_SKIP() << "no GPU context";
  for (const auto& c : kTsCpuCases) ts_expect_cpu_case(c);
}

TEST(TemporalSparkleRenderScale, SonificationCpuPathReadsPixelDistancesAtTheScale) {
  if (!ts_cpu("sonification", ts_fill(kTsSonificationCases[0], "4", "px"), 1.0f)) {
    GTEST_SKIP() << "no FFmpeg for the audio effects";
  }
  for (const auto& c : kTsSonificationCases) ts_expect_cpu_case(c);
}

TEST(TemporalSparkleRenderScale, ResidentPathDrawsPixelLengthsAtTheScale) {
  if (!gpu::shared_gpu_context()) GTEST_SKIP() << "no GPU context";
  // Sparkle, flow, the particles and modulation; the temporal kinds run resident in the walk's
  // temporal lane instead.
  std::vector<TsCase> cases(std::begin(kTsCpuCases) + 8, std::end(kTsCpuCases));
  cases.insert(cases.end(), std::begin(kTsSonificationCases), std::end(kTsSonificationCases));
  int ran = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto full = ts_resident(c.type, ts_fill(c, c.length, c.px), 1.0f);
    if (!full) continue;
    ++ran;
    const auto half = ts_resident(c.type, ts_fill(c, c.doubled, c.px), 0.5f);
    const auto other = ts_resident(c.type, ts_fill(c, c.doubled, c.px), 1.0f);
    const auto pct_half = ts_resident(c.type, ts_fill(c, c.length, "%"), 0.5f);
    const auto pct_full = ts_resident(c.type, ts_fill(c, c.length, "%"), 1.0f);
    ASSERT_TRUE(half && other && pct_half && pct_full);
    EXPECT_EQ(quorvane::testing::bytes_differing(*half, *full), 0u);
    EXPECT_NE(quorvane::testing::bytes_differing(*other, *full), 0u);
    if (std::string(c.parameters).find('#') == std::string::npos) continue;  // no unit
    EXPECT_EQ(quorvane::testing::bytes_differing(*pct_half, *pct_full), 0u);
  }
  EXPECT_EQ(ran, int(cases.size())) << "every case runs resident";
}

}  // namespace
}  // namespace quorvane::effects
