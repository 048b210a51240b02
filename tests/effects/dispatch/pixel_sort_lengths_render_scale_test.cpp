// Pixel sorting's lengths given in pixels (interval limits and thickness, wave and rain
// displacements, the flow field's feature size, the source blur of the image fields, the
// ribbon's width and waves) follow the render scale: a reduced preview sorts along the paths
// and intervals the full render has, so 2L pixels at scale 0.5 give the frame that L pixels
// give at scale 1, while percent lengths do not depend on the scale.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/render_scale_runs.h"

namespace quorvane::effects {
namespace {

constexpr uint32_t kSortScaleW = 48;
constexpr uint32_t kSortScaleH = 40;

// A channel value as a byte: truncated toward zero, then its low eight bits. The red ramp's
// ripple dips below zero on a few rows and wraps to the top of the range there.
uint8_t sort_scale_byte(float value) {
  return static_cast<uint8_t>(static_cast<int>(value));
}

// Smooth ramps with ripples, so that the brightness gradient and the sort order change
// everywhere.
std::vector<uint8_t> sort_scale_photo() {
  std::vector<uint8_t> p(size_t{kSortScaleW} * kSortScaleH * 4);
  for (uint32_t y = 0; y < kSortScaleH; ++y) {
    for (uint32_t x = 0; x < kSortScaleW; ++x) {
      uint8_t* q = &p[(size_t{y} * kSortScaleW + x) * 4];
      const float fx = float(x) / kSortScaleW, fy = float(y) / kSortScaleH;
      q[0] = sort_scale_byte(40 + 120 * fx + 60 * std::sin(fy * 11.0f + fx * 3.0f));
      q[1] = sort_scale_byte(60 + 100 * fy + 40 * std::cos(fx * 13.0f));
      q[2] = sort_scale_byte(128 + 90 * std::sin((fx + fy) * 7.0f));
      q[3] = 255;
    }
  }
  return p;
}

struct SortScaleCase {
  const char* name;
  // The members after the shared sorting ones, with `@` where the length goes and `#` where
  // its unit goes.
  const char* members;
  const char* length;  // L; 2L is written at scale 0.5
  const char* doubled;
};

const SortScaleCase kSortScaleCases[] = {
    {"maximum interval length", R"("maxLength":@,"maxLengthUnit":"#")", "6", "12"},
    {"interval length", R"("maxLength":100,"intervalLength":@,"intervalLengthUnit":"#",
       "intervalMode":"random")",
     "5", "10"},
    {"interval thickness",
     R"("maxLength":100,"angle":30,"intervalThickness":@,"intervalThicknessUnit":"#")", "3", "6"},
    {"wave amplitude and wavelength",
     R"("maxLength":100,"pathMode":"wave","amplitude":@,"amplitudeUnit":"#","wavelength":@,
       "wavelengthUnit":"#")",
     "4", "8"},
    {"rain noise amplitude",
     R"("maxLength":100,"pathMode":"rain","rainNoiseScale":6,"rainNoiseAmplitude":@,
       "rainNoiseAmplitudeUnit":"#","rainSeed":3)",
     "4", "8"},
    {"perlin feature size",
     R"("maxLength":100,"pathMode":"perlin","fieldScale":@,"fieldScaleUnit":"#","fieldOctaves":2,
       "fieldSeed":5)",
     "6", "12"},
    {"image gradient source blur",
     R"("maxLength":100,"pathMode":"image_gradient","sourceBlur":@,"sourceBlurUnit":"#")", "1",
     "2"},
    {"ribbon width", R"("maxLength":100,"pathMode":"path","pathWidth":@,"pathWidthUnit":"#")", "8",
     "16"},
};

std::string sort_scale_text(const SortScaleCase& c, const std::string& length,
                            const std::string& unit) {
  std::string members = quorvane::testing::fill_placeholder(c.members, '@', length);
  members = quorvane::testing::fill_placeholder(members, '#', unit);
  return R"({"sortBy":"brightness","thresholdLower":0,"thresholdUpper":100,"quantity":100,
             "pathAntialias":0,)" +
         members + "}";
}

std::vector<uint8_t> sort_scale_cpu(const std::string& text, float scale) {
  return quorvane::testing::dispatch_at_scale("pixel_sort", text, sort_scale_photo(), kSortScaleW,
                                              kSortScaleH, scale);
}

TEST(PixelSortLengthsRenderScale, CpuVisiblePath) {
  for (const auto& c : kSortScaleCases) {
    SCOPED_TRACE(c.name);
    const auto full = sort_scale_cpu(sort_scale_text(c, c.length, "px"), 1.0f);
    ASSERT_EQ(full.size(), size_t{kSortScaleW} * kSortScaleH * 4);
    EXPECT_EQ(quorvane::testing::bytes_differing(
                  sort_scale_cpu(sort_scale_text(c, c.doubled, "px"), 0.5f), full),
              0u);
    // The doubled length at full scale is another picture, so the equality above says
    // something.
    EXPECT_NE(quorvane::testing::bytes_differing(
                  sort_scale_cpu(sort_scale_text(c, c.doubled, "px"), 1.0f), full),
              0u);
    EXPECT_EQ(
        quorvane::testing::bytes_differing(sort_scale_cpu(sort_scale_text(c, c.length, "%"), 0.5f),
                                           sort_scale_cpu(sort_scale_text(c, c.length, "%"), 1.0f)),
        0u);
  }
}

// The GPU-resident lane, which the editor switches on by its environment switch, sorts whole
// intervals along the flow field: its feature size follows the render scale as well.
TEST(PixelSortLengthsRenderScale, ResidentPath) {
  constexpr const char* kLaneSwitch = "TROSSENIK_ENABLE_GPU_FULL_IMAGE";
  const char* was = std::getenv(kLaneSwitch);
  const std::optional<std::string> saved = was ? std::optional<std::string>(was) : std::nullopt;
  setenv(kLaneSwitch, "1", 1);
  const auto text = [](const char* length) {
    return quorvane::testing::fill_placeholder(
        R"({"sortBy":"brightness","thresholdLower":0,"thresholdUpper":100,"quantity":100,
            "intervalMode":"all","intervalLength":100,"intervalLengthUnit":"%","pathMode":"perlin",
            "fieldScale":@,"fieldOctaves":2,"fieldSeed":5,"pathAntialias":0})",
        '@', length);
  };
  const auto run = [&](const char* length, float scale) {
    return quorvane::testing::resident_at_scale("pixel_sort", text(length), sort_scale_photo(),
                                                kSortScaleW, kSortScaleH, scale);
  };
  const auto full = run("6", 1.0f);
  const auto half = run("12", 0.5f);
  const auto other = run("12", 1.0f);
  if (saved) {
    setenv(kLaneSwitch, saved->c_str(), 1);
  } else {
    unsetenv(kLaneSwitch);
  }
  if (!full) GTEST_SKIP() << "no GPU context or the lane declined";
  ASSERT_TRUE(half && other);
  EXPECT_EQ(quorvane::testing::bytes_differing(*half, *full), 0u);
  EXPECT_NE(quorvane::testing::bytes_differing(*other, *full), 0u);
}

}  // namespace
}  // namespace quorvane::effects
