// The warp program's distortion, tiny planet, Droste and mirror tile kernels against the CPU
// kernels on the software driver. The GPU samples bilinearly and the distortion CPU kernel
// takes the nearest pixel, so on a smooth frame the two agree within a few levels except
// where a coordinate lands across an edge of the frame or of a noise cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "core_test_frames.h"
#include "effects/distortion/distortion_kernel.h"
#include "effects/droste/droste.h"
#include "effects/mirror_tile/mirror_tile.h"
#include "effects/tiny_planet/tiny_planet.h"
#include "gpu/warp/warp_pass.h"

namespace quorvane::gpu {
namespace {

using namespace testing;
namespace fx = quorvane::effects;

std::vector<uint8_t> smooth_frame(uint32_t w, uint32_t h) {
  std::vector<uint8_t> f(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &f[(size_t{y} * w + x) * 4];
      p[0] = static_cast<uint8_t>(x * 255 / (w - 1));
      p[1] = static_cast<uint8_t>(y * 255 / (h - 1));
      p[2] = static_cast<uint8_t>(((x + y) * 255) / (w + h - 2));
      p[3] = static_cast<uint8_t>(255 - (x * 60) / (w - 1));
    }
  }
  return f;
}

std::vector<uint8_t> gpu_run(const effects::runtime::PerPixelParams& block,
                             const std::vector<uint8_t>& src, uint32_t w, uint32_t h) {
  auto out = run_warp_kernel(std::span(reinterpret_cast<const uint8_t*>(&block), sizeof(block)),
                             src, w, h);
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error());
  return out ? *out : std::vector<uint8_t>{};
}

// Share of bytes that differ by more than `levels`.
double share_off(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int levels) {
  size_t off = 0;
  for (size_t i = 0; i < a.size(); ++i) off += std::abs(int(a[i]) - int(b[i])) > levels;
  return double(off) / double(a.size());
}

TEST(WarpDistortionTwin, EveryModeAndEdgeAgreesWithTheNearestCpuKernel) {
  ASSERT_TRUE(require_context());
  const uint32_t w = 96, h = 64;
  const auto src = smooth_frame(w, h);
  const char* modes[][2] = {{"wave", ""},           {"ripple", ""},
                            {"bulge", ""},          {"swirl", ""},
                            {"pinch", ""},          {"fisheye", ""},
                            {"twirl", ""},          {"kaleidoscope", ""},
                            {"dimension_lens", ""}, {"starburst", ""},
                            {"phoenix_flow", ""},   {"prismatic_refraction", ""},
                            {"heat_mirage", ""},    {"liquid_glass", ""},
                            {"dimension_lens", "observer"}, {"dimension_lens", "spoon"},
                            {"spectral_tear", ""},  {"spectral_smear", ""}};
  for (const char* edge : {"clamp", "wrap", "mirror", "transparent"}) {
    for (auto& m : modes) {
      fx::DistortionParameters p;
      p.distortionType = m[0];
      p.dimensionLensMode = m[1];
      p.edgeMode = edge;
      p.amplitude = 8;
      p.pinchStrength = -60;
      const auto r = fx::distortion_resident_params(p, w, h).value();
      std::vector<uint8_t> cpu(src.size());
      for (uint32_t y = 0; y < h; ++y) {
        fx::distortion_kernel(y, std::span(cpu).subspan(size_t{y} * w * 4, size_t{w} * 4), src, w, h, r);
      }
      const auto gpu = gpu_run(fx::resolve_distortion_params(r, w, h), src, w, h);
      ASSERT_EQ(gpu.size(), cpu.size());
      EXPECT_NE(gpu, src) << m[0] << " " << m[1] << " " << edge;
      EXPECT_LE(share_off(gpu, cpu, 12), 0.03) << m[0] << " " << m[1] << " " << edge;
    }
  }
}

TEST(WarpDistortionTwin, PolarWarpsAndMirrorTileMatchTheirCpuKernels) {
  ASSERT_TRUE(require_context());
  const uint32_t w = 80, h = 60;
  const auto src = smooth_frame(w, h);
  for (const char* mode : {"tiny_planet", "tube", "polar_to_rect"}) {
    for (const char* edge : {"clamp", "wrap", "mirror", "transparent"}) {
      fx::TinyPlanetParameters p;
      p.mode = mode;
      p.edgeMode = edge;
      p.innerRadius = 0.2f;
      const auto r = fx::resolve_tiny_planet(p, w, h);
      std::vector<uint8_t> cpu(src.size());
      for (uint32_t y = 0; y < h; ++y) {
        fx::tiny_planet_kernel(y, std::span(cpu).subspan(size_t{y} * w * 4, size_t{w} * 4), src, w, h, r);
      }
      const auto gpu = gpu_run(fx::tiny_planet_kernel_params(r, w, h), src, w, h);
      EXPECT_LE(share_off(gpu, cpu, 2), 0.01) << mode << " " << edge;
    }
  }
  fx::DrosteParameters d;
  for (const char* edge : {"clamp", "wrap", "mirror"}) {
    d.edgeMode = edge;
    auto gpu = fx::apply_droste(src, w, h, d).value();
    const auto r = fx::droste_resident_params(d, w, h);
    std::vector<uint8_t> cpu(src.size());
    for (uint32_t y = 0; y < h; ++y) {
      fx::droste_kernel(y, std::span(cpu).subspan(size_t{y} * w * 4, size_t{w} * 4), src, w, h, r);
    }
    EXPECT_LE(share_off(gpu, cpu, 2), 0.01) << edge;
  }
  for (const char* mode : {"horizontal", "vertical", "quad"}) {
    fx::MirrorTileParameters m;
    m.mirrorMode = mode;
    m.offsetX = 0.13f;
    const auto gpu = fx::run_mirror_tile(src, w, h, m).value();
    const auto r = fx::mirror_tile_resident_params(m, w, h).value();
    std::vector<uint8_t> cpu(src.size());
    for (uint32_t y = 0; y < h; ++y) {
      fx::mirror_tile_kernel(y, std::span(cpu).subspan(size_t{y} * w * 4, size_t{w} * 4), w, h, r, src);
    }
    EXPECT_EQ(gpu, cpu) << mode;
  }
}

// On a frame of odd width and height the middle pixel's centre is the warp centre itself:
// its angle about the centre is taken as 0 on both routes (the GPU's arctangent of (0, 0) is
// left undefined), so the pixel shows what the CPU kernel shows rather than a stray colour.
TEST(WarpDistortionTwin, PolarWarpsReadTheMiddlePixelOfAnOddFrameLikeTheCpuKernels) {
  ASSERT_TRUE(require_context());
  const uint32_t w = 81, h = 61;
  const auto src = smooth_frame(w, h);
  // The source row 0 varies along its length, so a wrong angle reads a different colour.
  const size_t middle = (size_t{h / 2} * w + w / 2) * 4;
  auto pixel = [&](const std::vector<uint8_t>& f) {
    return std::vector<int>(f.begin() + static_cast<ptrdiff_t>(middle),
                            f.begin() + static_cast<ptrdiff_t>(middle) + 4);
  };
  auto close = [](const std::vector<int>& a, const std::vector<int>& b) {
    for (size_t c = 0; c < 4; ++c) {
      if (std::abs(a[c] - b[c]) > 2) return false;
    }
    return true;
  };
  for (const char* mode : {"tiny_planet", "tube"}) {
    fx::TinyPlanetParameters p;
    p.mode = mode;
    p.edgeMode = "clamp";
    p.rotation = 40.0f;
    const auto r = fx::resolve_tiny_planet(p, w, h);
    std::vector<uint8_t> cpu(src.size());
    for (uint32_t y = 0; y < h; ++y) {
      fx::tiny_planet_kernel(y, std::span(cpu).subspan(size_t{y} * w * 4, size_t{w} * 4), src, w, h,
                             r);
    }
    const auto gpu = gpu_run(fx::tiny_planet_kernel_params(r, w, h), src, w, h);
    ASSERT_EQ(gpu.size(), cpu.size());
    EXPECT_TRUE(close(pixel(gpu), pixel(cpu)))
        << mode << ": GPU " << ::testing::PrintToString(pixel(gpu)) << ", CPU "
        << ::testing::PrintToString(pixel(cpu));
  }
  fx::DrosteParameters d;
  d.rotationPerPeriod = 90.0f;
  const auto r = fx::droste_resident_params(d, w, h);
  std::vector<uint8_t> cpu(src.size());
  for (uint32_t y = 0; y < h; ++y) {
    fx::droste_kernel(y, std::span(cpu).subspan(size_t{y} * w * 4, size_t{w} * 4), src, w, h, r);
  }
  const auto gpu = fx::apply_droste(src, w, h, d).value();
  EXPECT_TRUE(close(pixel(gpu), pixel(cpu)))
      << "droste: GPU " << ::testing::PrintToString(pixel(gpu)) << ", CPU "
      << ::testing::PrintToString(pixel(cpu));
}

// The kaleidoscope's default centre is a pixel of an even frame: its angle about the centre is
// taken as 0 on both routes (the GPU's arctangent of (0, 0) is left undefined), so that pixel
// shows the source at the centre, as on the CPU, for any segment count and rotation.
TEST(WarpDistortionTwin, KaleidoscopeCentrePixelOfAnEvenFrameMatchesTheCpuKernel) {
  ASSERT_TRUE(require_context());
  const uint32_t w = 96, h = 64;
  const auto src = smooth_frame(w, h);
  const size_t centre = (size_t{h / 2} * w + w / 2) * 4;
  const struct {
    float segments, rotation, zoom;
  } cases[] = {{6, 0, 1}, {2, 35, 0.5f}, {11, -120, 3}};
  for (const auto& c : cases) {
    fx::DistortionParameters p;
    p.distortionType = "kaleidoscope";
    p.kaleidoSegments = c.segments;
    p.kaleidoRotation = c.rotation;
    p.kaleidoZoom = c.zoom;
    const auto r = fx::distortion_resident_params(p, w, h).value();
    ASSERT_EQ(r.cx, float(w / 2));
    ASSERT_EQ(r.cy, float(h / 2));
    std::vector<uint8_t> cpu(src.size());
    for (uint32_t y = 0; y < h; ++y) {
      fx::distortion_kernel(y, std::span(cpu).subspan(size_t{y} * w * 4, size_t{w} * 4), src, w,
                            h, r);
    }
    const auto gpu = gpu_run(fx::resolve_distortion_params(r, w, h), src, w, h);
    ASSERT_EQ(gpu.size(), cpu.size());
    for (size_t k = 0; k < 4; ++k) {
      EXPECT_LE(std::abs(int{gpu[centre + k]} - int{cpu[centre + k]}), 2)
          << c.segments << " segments, byte " << k;
    }
  }
}

// A disc with no hole that reaches every corner leaves no pixel empty in either form, and the
// tube's centre (the middle pixel of an odd frame) reads the source's last row on the GPU as
// on the CPU, under every edge rule.
TEST(WarpDistortionTwin, PolarDiscWithoutAHoleDrawsEveryPixelLikeTheCpuKernel) {
  ASSERT_TRUE(require_context());
  struct Size {
    uint32_t w, h;
  };
  for (const Size s : {Size{5, 5}, Size{6, 6}, Size{7, 4}, Size{9, 3}, Size{81, 61}}) {
    const auto src = smooth_frame(s.w, s.h);
    const size_t middle = (size_t{s.h / 2} * s.w + s.w / 2) * 4;
    for (const char* mode : {"tiny_planet", "tube"}) {
      for (const char* edge : {"transparent", "clamp", "wrap", "mirror"}) {
        fx::TinyPlanetParameters p;
        p.mode = mode;
        p.edgeMode = edge;
        const auto r = fx::resolve_tiny_planet(p, s.w, s.h);
        std::vector<uint8_t> cpu(src.size());
        for (uint32_t y = 0; y < s.h; ++y) {
          fx::tiny_planet_kernel(y, std::span(cpu).subspan(size_t{y} * s.w * 4, size_t{s.w} * 4),
                                 src, s.w, s.h, r);
        }
        const auto gpu = gpu_run(fx::tiny_planet_kernel_params(r, s.w, s.h), src, s.w, s.h);
        ASSERT_EQ(gpu.size(), cpu.size());
        const std::string where = std::string(mode) + " " + edge + " " + std::to_string(s.w) +
                                  "x" + std::to_string(s.h);
        size_t empty = 0;
        for (size_t i = 3; i < gpu.size(); i += 4) empty += gpu[i] == 0 || cpu[i] == 0;
        EXPECT_EQ(empty, 0u) << where;
        for (size_t c = 0; c < 4; ++c) {
          EXPECT_LE(std::abs(int{gpu[middle + c]} - int{cpu[middle + c]}), 2)
              << where << " byte " << c;
        }
      }
    }
  }
}

// The liquid glass lens centred exactly on a pixel: on the GPU as on the CPU that pixel reads
// the glass field like its neighbours (it shows what it shows with the centre a thousandth of
// a pixel beside it) instead of keeping its own colour as a dot in the middle of the lens.
TEST(WarpDistortionTwin, LiquidGlassCentrePixelFollowsTheGlassField) {
  ASSERT_TRUE(require_context());
  const uint32_t w = 200, h = 150;
  const auto src = smooth_frame(w, h);
  fx::DistortionParameters on;
  on.distortionType = "liquid_glass";
  on.dimensionDispersion = 0;
  fx::DistortionParameters beside = on;
  beside.centerX = (100.0f + 0.001f) / 200.0f;
  const auto a = fx::distortion_resident_params(on, w, h).value();
  const auto b = fx::distortion_resident_params(beside, w, h).value();
  ASSERT_EQ(a.cx, 100.0f);
  const auto gpu_on = gpu_run(fx::resolve_distortion_params(a, w, h), src, w, h);
  const auto gpu_beside = gpu_run(fx::resolve_distortion_params(b, w, h), src, w, h);
  ASSERT_EQ(gpu_on.size(), src.size());
  ASSERT_EQ(gpu_beside.size(), src.size());
  const size_t c = (size_t{75} * w + 100) * 4;
  int moved = 0;
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_LE(std::abs(int{gpu_on[c + k]} - int{gpu_beside[c + k]}), 1) << "byte " << k;
    moved = std::max(moved, std::abs(int{gpu_on[c + k]} - int{src[c + k]}));
  }
  EXPECT_GE(moved, 3);  // the field moves the centre by more than a pixel
}

}  // namespace
}  // namespace quorvane::gpu
