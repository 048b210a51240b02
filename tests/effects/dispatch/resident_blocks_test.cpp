// The texture displacement block of the per-pixel program and the byte fetch of the
// sparkle arm.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "effects/dispatch/resident_support.h"

namespace quorvane::effects {
namespace {

ResolvedTextureDisplacementParams displacement() {
  ResolvedTextureDisplacementParams p;
  p.strength_px = 12.5f;
  p.angle_rad = 0.75f;
  p.map_source = 2;
  p.displace_mode = 1;
  p.boundary = 1;
  p.channel = 3;
  p.proc_scale = 80.0f;
  p.proc_seed = 0xDEADBEEF;
  p.smoothing_px = 4;
  p.form_type = 3;
  p.form_rotation_rad = 0.5f;
  p.form_shift = 0.2f;
  p.liquidity = 2.5f;
  p.flow = 1.25f;
  p.flow_depth = 2.0f;
  p.crack_width = 0.08f;
  p.spread = 0.7f;
  p.drop_density = 0.55f;
  return p;
}

TEST(TextureDisplacementBlock, PacksEverySlot) {
  const auto b = pack_texture_displacement_params(displacement(), 640, 360);
  EXPECT_EQ(b.kernel_id, 10u);
  EXPECT_EQ(b.width, 640u);
  EXPECT_EQ(b.height, 360u);
  EXPECT_EQ(b._pad0, 0u);
  EXPECT_EQ(b.params_a.x, 12.5f);
  EXPECT_EQ(b.params_a.y, 0.75f);
  EXPECT_EQ(b.params_a.z, 2.0f);
  EXPECT_EQ(b.params_a.w, 1.0f);
  EXPECT_EQ(b.params_b.x, 1.0f);
  EXPECT_EQ(b.params_b.y, 3.0f);
  EXPECT_EQ(b.params_b.z, 80.0f);
  EXPECT_EQ(std::bit_cast<uint32_t>(b.params_b.w), 0xDEADBEEFu);
  EXPECT_EQ(b.params_c.x, 4.0f);
  EXPECT_EQ(b.params_c.y, 3.0f);  // form type for a FORM source
  EXPECT_EQ(b.params_c.z, 2.5f);  // liquidity
  EXPECT_FLOAT_EQ(b.params_c.w, 0.25f);
  EXPECT_NEAR(b.params_d.x, 0.0f, 1e-6);  // cos(pi/2) * 2
  EXPECT_NEAR(b.params_d.y, 2.0f, 1e-6);
  EXPECT_EQ(b.params_d.z, 0.5f);
  EXPECT_EQ(b.params_d.w, 0.2f);
  // No glass values: the glass flag is off, and nothing is written past params_f.
  EXPECT_EQ(b.params_f.w, 0.0f);
  for (const auto* v : {&b.params_g, &b.params_h, &b.params_i}) {
    EXPECT_EQ(v->x, 0.0f);
    EXPECT_EQ(v->w, 0.0f);
  }
}

TEST(TextureDisplacementBlock, SourceSpecificSlotsAndFlowPhase) {
  auto p = displacement();
  p.map_source = 4;  // fracture: crack width and spread
  auto b = pack_texture_displacement_params(p, 8, 8);
  EXPECT_EQ(b.params_c.y, 0.08f);
  EXPECT_EQ(b.params_c.z, 0.7f);
  p.map_source = 5;  // drops: form type stays, density replaces liquidity
  b = pack_texture_displacement_params(p, 8, 8);
  EXPECT_EQ(b.params_c.y, 3.0f);
  EXPECT_EQ(b.params_c.z, 0.55f);

  // Negative flow values wrap into 0..1; a whole number is phase 0.
  for (auto [flow, phase] : {std::pair{-0.25f, 0.75f}, {3.0f, 0.0f}, {0.5f, 0.5f}}) {
    p.flow = flow;
    b = pack_texture_displacement_params(p, 8, 8);
    EXPECT_FLOAT_EQ(b.params_c.w, phase) << flow;
    EXPECT_NEAR(b.params_d.x, std::cos(2 * M_PI * phase) * 2.0, 1e-5) << flow;
  }
}

TEST(TextureDisplacementBlock, GlassFlagFollowsAnyGlassValue) {
  auto p = displacement();
  p.light_x = 0.3f;
  p.light_y = -0.4f;
  EXPECT_EQ(pack_texture_displacement_params(p, 4, 4).params_f.w, 0.0f);
  p.glass_ambient = 0.1f;
  auto b = pack_texture_displacement_params(p, 4, 4);
  EXPECT_EQ(b.params_f.x, 0.1f);
  EXPECT_EQ(b.params_f.y, 0.3f);
  EXPECT_EQ(b.params_f.z, -0.4f);
  EXPECT_EQ(b.params_f.w, 1.0f);
  p.glass_ambient = 0;
  p.glass_fresnel = 0.2f;
  b = pack_texture_displacement_params(p, 4, 4);
  EXPECT_EQ(b.params_e.w, 0.2f);
  EXPECT_EQ(b.params_f.w, 1.0f);
}

TEST(SparkleHighlightBytes, NoneLockedBytesAndDownload) {
  auto bytes = std::make_shared<const std::vector<uint8_t>>(16, 7);
  ResidentFrame cpu{2, 2, bytes, nullptr};
  ResidentFrame gpu{2, 2, nullptr, std::make_shared<int>(1)};
  int downloads = 0;
  FrameDownload download = [&](const ResidentFrame&) -> std::expected<FrameBytes, std::string> {
    ++downloads;
    return bytes;
  };
  FrameDownload failing = [](const ResidentFrame&) -> std::expected<FrameBytes, std::string> {
    return std::unexpected(std::string("readback broke"));
  };

  SparkleParameters p;
  p.placement = "highlights";
  p.density = 80;
  // The CPU frame hands its own bytes; the GPU frame is read back.
  auto r = sparkle_highlight_bytes(p, 1000, 1000, cpu, download);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(**r, bytes);
  r = sparkle_highlight_bytes(p, 1000, 1000, gpu, download);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(downloads, 1);
  r = sparkle_highlight_bytes(p, 1000, 1000, gpu, failing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "readback broke");

  // Needs no bytes: 0.4 per million on a million pixels rounds to 0; other placements;
  // locked positions. None of them downloads.
  p.density = 0.4f;
  r = sparkle_highlight_bytes(p, 1000, 1000, gpu, failing);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
  p.density = 80;
  p.placement = "random";
  EXPECT_FALSE(sparkle_highlight_bytes(p, 1000, 1000, gpu, failing)->has_value());
  p.placement = "highlights";
  p.lockPositions = true;
  p.lockedPositions = {LockedSparklePosition{0.5f, 0.5f, std::nullopt, std::nullopt}};
  EXPECT_FALSE(sparkle_highlight_bytes(p, 1000, 1000, gpu, failing)->has_value());
  // Locked without positions still places on highlights.
  p.lockedPositions.clear();
  EXPECT_FALSE(sparkle_highlight_bytes(p, 1000, 1000, gpu, failing).has_value());
}

}  // namespace
}  // namespace quorvane::effects
