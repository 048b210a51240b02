// Glitch lengths given in pixels follow the render scale on both dispatch paths: a reduced
// render (the preview) draws them at the size they have in the full render, so a glitch with a
// length of 2L pixels rendered at scale 0.5 gives the frame that L pixels give at scale 1, and a
// length in percent (already relative to the frame) gives the same frame at any scale.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/runtime/module_frame.h"
#include "effects/runtime/per_pixel_gpu.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu_test_support.h"
#include "json/value.h"

namespace quorvane::gpu {
namespace {

constexpr uint32_t kGlitchScaleW = 48;
constexpr uint32_t kGlitchScaleH = 32;

// A photo-like frame: colour ramps, a bright disc and a dark bar, so that every glitch moves
// something visible.
std::vector<uint8_t> glitch_scale_photo() {
  std::vector<uint8_t> p(size_t{kGlitchScaleW} * kGlitchScaleH * 4);
  for (uint32_t y = 0; y < kGlitchScaleH; ++y) {
    for (uint32_t x = 0; x < kGlitchScaleW; ++x) {
      uint8_t* q = &p[(size_t{y} * kGlitchScaleW + x) * 4];
      const float fx = float(x) / kGlitchScaleW, fy = float(y) / kGlitchScaleH;
      q[0] = uint8_t(50 + 150 * fx + 30 * std::sin(fy * 9.0f));
      q[1] = uint8_t(80 + 110 * fy * (1 - fx));
      q[2] = uint8_t(140 + 50 * std::cos(fx * 5 + fy * 3));
      const float dx = x - 30.0f, dy = y - 12.0f;
      if (dx * dx + dy * dy < 30.0f) q[0] = 250, q[1] = 245, q[2] = 230;
      if (x >= 8 && x < 14) q[0] = 12, q[1] = 10, q[2] = 16;
      q[3] = 255;
    }
  }
  return p;
}

struct GlitchScaleCase {
  const char* type;
  // The parameters with `@` where the length goes and `#` where its unit goes.
  const char* parameters;
  const char* length;   // L
  const char* doubled;  // 2L, written at scale 0.5
};

// `@` takes the length, `#` the unit.
std::string glitch_scale_fill(const GlitchScaleCase& c, const std::string& length,
                              const std::string& unit) {
  std::string s = c.parameters;
  for (size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, length);
  for (size_t at; (at = s.find('#')) != std::string::npos;) s.replace(at, 1, unit);
  return s;
}

const GlitchScaleCase kGlitchScaleCases[] = {
    {"data_corruption",
     R"({"effectType":"glitch_blocks","glitchBlockSize":@,"glitchBlockSizeUnit":"#","intensity":0.9,"seed":7})",
     "3", "6"},
    {"data_corruption",
     R"({"effectType":"channel_swap","bandSize":@,"bandSizeUnit":"#","intensity":0.9,"seed":3})",
     "3", "6"},
    {"data_corruption",
     R"({"effectType":"broken_scan","scanBandSize":@,"scanBandSizeUnit":"#","intensity":0.9,"seed":5})",
     "2", "4"},
    {"data_corruption",
     R"({"effectType":"rgb_shift","redOffsetX":@,"redOffsetXUnit":"#","blueOffsetY":@,"blueOffsetYUnit":"#"})",
     "2", "4"},
    {"data_corruption",
     R"({"effectType":"teletext","teletextCellSize":@,"teletextCellSizeUnit":"#"})", "3", "6"},
    {"data_corruption",
     R"({"effectType":"spectral_barcode","barSpacing":@,"barSpacingUnit":"#","barAngle":30})", "3",
     "6"},
    {"data_corruption", R"({"effectType":"byte_stride","strideError":@,"strideErrorUnit":"#"})",
     "2", "4"},
    {"data_corruption",
     R"({"effectType":"chroma_crush","chromaBlock":@,"chromaBlockUnit":"#","chromaShift":@,"chromaShiftUnit":"#"})",
     "2", "4"},
    {"data_corruption",
     R"({"effectType":"wavelet_smear","smearAmount":@,"smearAmountUnit":"#","smearDirection":30,"seed":2})",
     "2", "4"},
    {"data_corruption",
     R"({"effectType":"dc_block_shift","dcBlockSize":@,"dcBlockSizeUnit":"#","errorRate":0.8,"seed":4})",
     "3", "6"},
    {"data_corruption", R"({"effectType":"block_sort","blockSortSize":@,"blockSortSizeUnit":"#"})",
     "4", "8"},
    {"data_corruption",
     R"({"effectType":"sample_hold","maxHold":@,"maxHoldUnit":"#","holdAngle":20,"seed":9})", "4",
     "8"},
    {"data_corruption",
     R"({"effectType":"data_mosh","moshBlockSize":@,"moshBlockSizeUnit":"#","motionAmount":@,"motionAmountUnit":"#","seed":3})",
     "4", "8"},
    {"distortion", R"({"effectType":"bloom_mosh","amount":@,"amountUnit":"#","noiseSeed":3})", "1",
     "2"},
    {"distortion",
     R"({"effectType":"block_mosh","blockSize":@,"blockSizeUnit":"#","amount":@,"amountUnit":"#","noiseSeed":3})",
     "4", "8"},
    {"distortion", R"({"effectType":"smear","amount":@,"amountUnit":"#","angle":30})", "2", "4"},
    {"distortion", R"({"effectType":"flow_field","amount":@,"amountUnit":"#"})", "2", "4"},
    {"slit_scan", R"({"amount":@,"amountUnit":"#","angle":20})", "3", "6"},
    {"texture",
     R"({"effectType":"data_mask","dataMaskScale":@,"dataMaskScaleUnit":"#","dataMaskAngle":20})",
     "3", "6"},
};

size_t glitch_scale_diff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return std::max(a.size(), b.size());
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

std::vector<uint8_t> glitch_scale_cpu(const char* type, const std::string& text, float scale) {
  const auto params = json::Value::parse(text);
  const auto photo = glitch_scale_photo();
  effects::DispatchRequest r;
  r.effect_type = type;
  r.pixels = photo;
  r.width = kGlitchScaleW;
  r.height = kGlitchScaleH;
  r.canvas_width = kGlitchScaleW;
  r.canvas_height = kGlitchScaleH;
  r.parameters = &params;
  r.render_scale = scale;
  auto out = effects::dispatch_effect(r);
  EXPECT_TRUE(out.has_value()) << type << " " << text << ": " << out.error();
  return out ? out->pixels : std::vector<uint8_t>{};
}

// The resident path, or nothing when the effect declines it.
std::optional<std::vector<uint8_t>> glitch_scale_resident(const char* type, const std::string& text,
                                                          float scale) {
  const auto params = json::Value::parse(text);
  auto ctx = shared_gpu_context();
  if (!ctx) return std::nullopt;
  const auto photo = glitch_scale_photo();
  effects::ResidentRequest r;
  r.effect_type = type;
  r.input = effects::ResidentFrame{
      kGlitchScaleW, kGlitchScaleH, nullptr,
      std::make_shared<const LayerBuffer>(upload_layer_buffer(**ctx, photo))};
  r.parameters = &params;
  r.render_scale = scale;
  auto out = effects::execute_effect_resident(r);
  EXPECT_TRUE(out.has_value()) << type << " " << text << ": " << out.error();
  if (!out || out->kind != effects::ResidentOutcomeKind::frame) return std::nullopt;
  const LayerBuffer* b = effects::layer_buffer_of(out->frame);
  if (b == nullptr) return std::nullopt;
  auto bytes = read_back_layer_buffer(**ctx, *b, b->size(), kGlitchScaleW, kGlitchScaleH);
  EXPECT_TRUE(bytes.has_value());
  return bytes ? std::optional<std::vector<uint8_t>>(*bytes) : std::nullopt;
}

// The per-pixel GPU program the application installs at start, for these tests only.
struct GlitchScalePerPixelPass {
  GlitchScalePerPixelPass() { effects::runtime::install_gpu_per_pixel_pass(); }
  ~GlitchScalePerPixelPass() { effects::runtime::install_per_pixel_gpu(nullptr); }
};

TEST(GlitchRenderScale, PixelLengthsFollowTheScaleOnTheCpuVisiblePath) {
  auto ctx = testing::require_context();
  ASSERT_TRUE(ctx);
  const GlitchScalePerPixelPass per_pixel;
  for (const auto& c : kGlitchScaleCases) {
    SCOPED_TRACE(c.parameters);
    const auto full = glitch_scale_cpu(c.type, glitch_scale_fill(c, c.length, "px"), 1.0f);
    ASSERT_EQ(full.size(), size_t{kGlitchScaleW} * kGlitchScaleH * 4);
    EXPECT_EQ(glitch_scale_diff(
                  glitch_scale_cpu(c.type, glitch_scale_fill(c, c.doubled, "px"), 0.5f), full),
              0u);
    // The doubled length at full scale is another picture, so the equality says something.
    EXPECT_NE(glitch_scale_diff(
                  glitch_scale_cpu(c.type, glitch_scale_fill(c, c.doubled, "px"), 1.0f), full),
              0u);
    EXPECT_EQ(
        glitch_scale_diff(glitch_scale_cpu(c.type, glitch_scale_fill(c, c.length, "%"), 0.5f),
                          glitch_scale_cpu(c.type, glitch_scale_fill(c, c.length, "%"), 1.0f)),
        0u);
  }
}

TEST(GlitchRenderScale, PixelLengthsFollowTheScaleOnTheResidentPath) {
  auto ctx = testing::require_context();
  ASSERT_TRUE(ctx);
  int ran = 0;
  for (const auto& c : kGlitchScaleCases) {
    SCOPED_TRACE(c.parameters);
    const auto full = glitch_scale_resident(c.type, glitch_scale_fill(c, c.length, "px"), 1.0f);
    if (!full) continue;
    ++ran;
    const auto half = glitch_scale_resident(c.type, glitch_scale_fill(c, c.doubled, "px"), 0.5f);
    const auto other = glitch_scale_resident(c.type, glitch_scale_fill(c, c.doubled, "px"), 1.0f);
    ASSERT_TRUE(half && other);
    EXPECT_EQ(glitch_scale_diff(*half, *full), 0u);
    EXPECT_NE(glitch_scale_diff(*other, *full), 0u);
  }
  // Every case: the per-pixel kinds, sample and hold, block sort, DC block shift, wavelet
  // smear, data mosh and both mosh warps all stay resident.
  EXPECT_EQ(ran, static_cast<int>(std::size(kGlitchScaleCases)));
}

}  // namespace
}  // namespace quorvane::gpu
