// The per-pixel glitch kinds (the data corruption sub-kinds with one pass of a per-pixel
// program, data mask and 16-bit grid under texture, RGB shift and the smears under distortion,
// slit-scan) stay GPU-resident: the executor records their pass on the resident input and
// answers the frame the CPU-visible dispatch draws, byte for byte. Each pass goes into the walk's
// open batch and counts toward its submission.
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/runtime/module_frame.h"
#include "effects/runtime/per_pixel_gpu.h"
#include "gpu/context/gpu_context.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu/layer/resident_batch.h"
#include "json/value.h"

namespace quorvane::effects {
namespace {

constexpr uint32_t kGlitchResW = 37;
constexpr uint32_t kGlitchResH = 23;

// Colour ramps with a bright disc, a dark bar and a half-transparent strip.
std::vector<uint8_t> glitch_resident_photo() {
  std::vector<uint8_t> p(size_t{kGlitchResW} * kGlitchResH * 4);
  for (uint32_t y = 0; y < kGlitchResH; ++y) {
    for (uint32_t x = 0; x < kGlitchResW; ++x) {
      uint8_t* q = &p[(size_t{y} * kGlitchResW + x) * 4];
      const float fx = float(x) / kGlitchResW, fy = float(y) / kGlitchResH;
      q[0] = uint8_t(40 + 170 * fx + 30 * std::sin(fy * 9.0f));
      q[1] = uint8_t(70 + 120 * fy * (1 - fx));
      q[2] = uint8_t(140 + 60 * std::cos(fx * 5 + fy * 3));
      const float dx = x - 25.0f, dy = y - 9.0f;
      if (dx * dx + dy * dy < 20.0f) q[0] = 250, q[1] = 245, q[2] = 230;
      if (x >= 6 && x < 10) q[0] = 12, q[1] = 10, q[2] = 16;
      q[3] = y >= 19 ? 128 : 255;
    }
  }
  return p;
}

struct GlitchResidentCase {
  const char* type;
  const char* parameters;
};

const GlitchResidentCase kGlitchResidentCases[] = {
    {"data_corruption", R"({"effectType":"bit_crush"})"},
    {"data_corruption", R"({"effectType":"bit_plane"})"},
    {"data_corruption", R"({"effectType":"posterize_glitch"})"},
    {"data_corruption",
     R"({"effectType":"hsv_desync","hueShift":0.3,"satScale":1.5,"valLevels":4,"hueSweep":0.5})"},
    {"data_corruption", R"({"effectType":"byte_stride","strideError":9,"strideErrorUnit":"px"})"},
    {"data_corruption", R"({"effectType":"chroma_crush"})"},
    {"data_corruption", R"({"effectType":"channel_swap"})"},
    {"data_corruption", R"({"effectType":"glitch_blocks"})"},
    {"data_corruption", R"({"effectType":"broken_scan"})"},
    {"data_corruption", R"({"effectType":"rgb_shift","redOffsetX":6,"blueOffsetY":-4})"},
    {"distortion", R"({"effectType":"rgb_shift","redOffsetX":6,"blueOffsetY":-4})"},
    {"data_corruption", R"({"effectType":"teletext"})"},
    {"data_corruption", R"({"effectType":"spectral_barcode"})"},
    {"texture", R"({"effectType":"data_mask"})"},
    {"texture", R"({"effectType":"sixteen_bit_grid"})"},
    {"distortion", R"({"effectType":"smear"})"},
    {"distortion", R"({"effectType":"flow_field"})"},
    {"slit_scan", R"({"amount":6,"amountUnit":"px"})"},
};

// The per-pixel GPU program the application installs at start, for this test only.
struct GlitchResidentPerPixelPass {
  GlitchResidentPerPixelPass() { runtime::install_gpu_per_pixel_pass(); }
  ~GlitchResidentPerPixelPass() { runtime::install_per_pixel_gpu(nullptr); }
};

TEST(GlitchResidentArms, PerPixelKindsStayResidentAndDrawTheCpuVisibleFrame) {
  auto ctx = gpu::shared_gpu_context();
  if (!ctx) GTEST_SKIP() << "no GPU context";
  const GlitchResidentPerPixelPass per_pixel;
  const std::vector<uint8_t> frame = glitch_resident_photo();
  for (const GlitchResidentCase& c : kGlitchResidentCases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.parameters);
    const json::Value params = json::Value::parse(c.parameters);

    DispatchRequest cpu;
    cpu.effect_type = c.type;
    cpu.pixels = frame;
    cpu.width = kGlitchResW;
    cpu.height = kGlitchResH;
    cpu.canvas_width = kGlitchResW;
    cpu.canvas_height = kGlitchResH;
    cpu.parameters = &params;
    cpu.render_scale = 0.5f;
    auto expected = dispatch_effect(cpu);
    ASSERT_TRUE(expected.has_value()) << expected.error();
    ASSERT_NE(expected->pixels, frame);  // the effect changes the frame

    gpu::ResidentBatch batch;
    ResidentRequest r;
    r.effect_type = c.type;
    r.input = ResidentFrame{
        kGlitchResW, kGlitchResH, nullptr,
        std::make_shared<const gpu::LayerBuffer>(gpu::upload_layer_buffer(**ctx, frame))};
    r.parameters = &params;
    r.render_scale = 0.5f;
    r.batch = &batch;
    auto out = execute_effect_resident(r);
    ASSERT_TRUE(out.has_value()) << out.error();
    ASSERT_EQ(out->kind, ResidentOutcomeKind::frame);
    EXPECT_EQ(batch.pass_count, 1u);
    gpu::submit_resident_batch(**ctx, batch);
    const gpu::LayerBuffer* b = layer_buffer_of(out->frame);
    ASSERT_NE(b, nullptr);
    auto bytes = gpu::read_back_layer_buffer(**ctx, *b, b->size(), kGlitchResW, kGlitchResH);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, expected->pixels);
  }
}

TEST(GlitchResidentArms, NothingToDrawAndBadRecords) {
  auto ctx = gpu::shared_gpu_context();
  if (!ctx) GTEST_SKIP() << "no GPU context";
  const std::vector<uint8_t> frame = glitch_resident_photo();
  const auto input =
      std::make_shared<const gpu::LayerBuffer>(gpu::upload_layer_buffer(**ctx, frame));
  const auto run = [&](const char* type, const char* text) {
    const json::Value params = json::Value::parse(text);
    ResidentRequest r;
    r.effect_type = type;
    r.input = ResidentFrame{kGlitchResW, kGlitchResH, nullptr, input};
    r.parameters = &params;
    return execute_effect_resident(r);
  };
  // A slit-scan of no length hands the resident input back.
  auto none = run("slit_scan", R"({"amount":0})");
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_EQ(none->kind, ResidentOutcomeKind::unchanged);
  EXPECT_EQ(none->frame.buffer, input);
  // A record that does not read fails with the kind's line before anything is recorded.
  auto bad = run("data_corruption", R"({"effectType":"bit_crush","redBits":"many"})");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with("Invalid bit crush parameters: ")) << bad.error();
}

}  // namespace
}  // namespace quorvane::effects
