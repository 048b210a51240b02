// The warp program's texture displacement kernel against the CPU kernel on the software
// driver: both sample bilinearly and compute the same maps, so they agree but for float
// rounding at noise and cell edges.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core_test_frames.h"
#include "effects/texture_displacement/texture_displacement.h"
#include "gpu/warp/warp_pass.h"

namespace quorvane::gpu {
namespace {

using namespace testing;
namespace fx = quorvane::effects;

TEST(WarpTextureDisplacementTwin, EverySourceModeAndBoundaryMatchesTheCpu) {
  ASSERT_TRUE(require_context());
  // The software driver compiles the program at its first dispatch, which takes seconds: a
  // 1 x 1 frame first, so that the timed readbacks below only run the program.
  {
    const std::vector<uint8_t> one(4, 9);
    const auto r = fx::resolve_texture_displacement_params(fx::TextureDisplacementParameters{}, 1, 1).value();
    const auto block = fx::pack_texture_displacement_kernel_params(r, 1, 1);
    (void)run_texture_displacement_kernel(std::span(reinterpret_cast<const uint8_t*>(&block), sizeof(block)), one, 1, 1);
  }
  const uint32_t w = 64, h = 40;
  const auto src = ramp_frame(w, h);
  for (const char* source : {"self", "procedural", "form", "fracture", "drops"}) {
    for (const char* mode : {"scalar", "gradient", "curl"}) {
      for (const char* boundary : {"clamp", "wrap", "transparent"}) {
        fx::TextureDisplacementParameters p;
        p.mapSource = source;
        p.displaceMode = mode;
        p.boundary = boundary;
        p.procScale = 14;
        p.strength = 6;
        p.strengthUnit = "px";
        p.smoothing = 1;
        p.smoothingUnit = "px";
        p.glassSpecular = boundary[0] == 'w' ? 0.6f : 0.0f;
        p.glassDispersion = boundary[0] == 'w' ? 0.5f : 0.0f;
        const auto r = fx::resolve_texture_displacement_params(p, w, h).value();
        std::vector<uint8_t> cpu(src.size());
        for (uint32_t y = 0; y < h; ++y) {
          fx::texture_displacement_kernel(y, std::span(cpu).subspan(size_t{y} * w * 4, size_t{w} * 4),
                                          src, w, h, r, std::nullopt);
        }
        const auto block = fx::pack_texture_displacement_kernel_params(r, w, h);
        auto gpu = run_texture_displacement_kernel(std::span(reinterpret_cast<const uint8_t*>(&block), sizeof(block)),
                                   src, w, h);
        ASSERT_TRUE(gpu.has_value()) << gpu.error();
        size_t off = 0;
        for (size_t i = 0; i < cpu.size(); ++i) off += std::abs(int(cpu[i]) - int((*gpu)[i])) > 2;
        EXPECT_LE(off, cpu.size() / 50) << source << " " << mode << " " << boundary;
      }
    }
  }
}

// A small map of another size than the frame, stretched over it: the map pass against the CPU
// kernel given the same map, and through the effect (which takes the pass first).
TEST(WarpTextureDisplacementTwin, UploadedMapMatchesTheCpuForEveryModeAndBoundary) {
  ASSERT_TRUE(require_context());
  const uint32_t w = 48, h = 32, mw = 7, mh = 5;
  const auto src = ramp_frame(w, h);
  std::vector<uint8_t> map_bytes(size_t{mw} * mh * 4);
  for (size_t i = 0; i < map_bytes.size(); ++i) map_bytes[i] = static_cast<uint8_t>((i * 73 + 19) % 256);
  const fx::DisplacementMap map{mw, mh, map_bytes};
  for (const char* mode : {"scalar", "gradient", "curl"}) {
    for (const char* boundary : {"clamp", "wrap", "transparent"}) {
      for (bool glass : {false, true}) {
        fx::TextureDisplacementParameters p;
        p.mapSource = "asset";
        p.displaceMode = mode;
        p.boundary = boundary;
        p.channel = glass ? "green" : "luminance";
        p.strength = 9;
        p.strengthUnit = "px";
        p.smoothing = glass ? 1 : 0;
        p.smoothingUnit = "px";
        p.glassSpecular = glass ? 0.6f : 0.0f;
        p.glassRoughness = glass ? 0.3f : 0.0f;
        SCOPED_TRACE(std::string(mode) + " " + boundary + (glass ? " glass" : ""));
        const auto r = fx::resolve_texture_displacement_params(p, w, h).value();
        std::vector<uint8_t> cpu(src.size());
        for (uint32_t y = 0; y < h; ++y) {
          fx::texture_displacement_kernel(y, std::span(cpu).subspan(size_t{y} * w * 4, size_t{w} * 4),
                                          src, w, h, r, map);
        }
        EXPECT_NE(cpu, src);
        auto block = fx::pack_texture_displacement_kernel_params(r, w, h);
        block.params_g = {float(mw), float(mh), 0, 0};
        auto gpu = run_texture_displacement_asset(std::span(reinterpret_cast<const uint8_t*>(&block), sizeof(block)),
                                                  src, w, h, map_bytes, mw, mh);
        ASSERT_TRUE(gpu.has_value()) << gpu.error();
        size_t off = 0;
        for (size_t i = 0; i < cpu.size(); ++i) off += std::abs(int(cpu[i]) - int((*gpu)[i])) > 2;
        EXPECT_LE(off, cpu.size() / 100);
        auto effect = fx::apply_texture_displacement(src, w, h, p, map);
        ASSERT_TRUE(effect) << effect.error();
        EXPECT_EQ(*effect, *gpu);
      }
    }
  }
}

TEST(WarpTextureDisplacementTwin, UploadedMapSizesAreChecked) {
  const std::vector<uint8_t> block(160), frame(2 * 2 * 4, 7), map(3 * 4);
  EXPECT_EQ(run_texture_displacement_asset(block, std::span(frame).first(12), 2, 2, map, 3, 1).error(),
            "gpu_texture_displacement_asset: input 12 bytes does not match 2x2 RGBA (16 bytes)");
  EXPECT_EQ(run_texture_displacement_asset(block, frame, 2, 2, map, 2, 2).error(),
            "gpu_texture_displacement_asset: map 12 bytes does not match 2x2 RGBA (16 bytes)");
  EXPECT_EQ(run_texture_displacement_asset(block, frame, 2, 2, {}, 0, 1).error(),
            "gpu_texture_displacement_asset: map 0 bytes does not match 0x1 RGBA (0 bytes)");
  // A frame without pixels comes back as it is, the GPU untouched.
  EXPECT_EQ(run_texture_displacement_asset(block, {}, 0, 5, map, 3, 1).value(), std::vector<uint8_t>{});
}

}  // namespace
}  // namespace quorvane::gpu
