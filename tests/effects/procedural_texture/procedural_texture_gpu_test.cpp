#include <gtest/gtest.h>

#include <cmath>

#include "effects/procedural_texture/procedural_texture.h"
#include "effects/procedural_texture/texture_expression.h"
#include "gpu/context/gpu_context.h"
#include "gpu/gpu_test_support.h"

namespace {

using namespace quorvane::effects;
namespace gpu = quorvane::gpu;
using P = ProceduralTextureParameters;

std::vector<uint8_t> pattern(uint32_t w, uint32_t h) {
  std::vector<uint8_t> f(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>((i * 53 + i / 7) % 256);
  return f;
}

// The pixel rule of the expression programs, on the 32-bit reference evaluator.
std::vector<uint8_t> reference(const std::vector<uint8_t>& src, uint32_t w, uint32_t h, const P& p) {
  const auto programs = compile_procedural_programs(p);
  EXPECT_TRUE(programs.has_value());
  const auto block = procedural_texture_block(p, w, h);
  std::vector<std::vector<TextureGpuOp>> ops(4);
  for (int c = 0; c < 4; ++c) {
    for (const auto& op : (*programs)[c]) ops[c].push_back({op.opcode, op.arg, op.value, 0});
  }
  std::vector<uint8_t> out(src.size());
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const size_t i = (static_cast<size_t>(y) * w + x) * 4;
      const auto vars = texture_bindings(x, y, w, h, &src[i], p.scale, p.phase, p.amount, p.seed);
      float v[4];
      for (int c = 0; c < 4; ++c) v[c] = evaluate_texture_program(ops[c], vars, p.seed);
      if (block.output_mode == 2) v[1] = v[2] = v[0];
      if (block.output_mode == 0) v[0] = v[1] = v[2] = 0.2126f * v[0] + 0.7152f * v[1] + 0.0722f * v[2];
      for (int c = 0; c < 4; ++c) out[i + c] = texture_channel_byte(v[c]);
    }
  }
  return out;
}

#define REQUIRE_GPU() \
  if (!gpu::gpu_context_available()) GTEST_SKIP() << "no GPU adapter"

int worst_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

TEST(ProceduralTextureGpu, ExpressionsMatchTheReferenceEvaluator) {
  REQUIRE_GPU();
  const uint32_t w = 23, h = 17;
  const auto src = pattern(w, h);
  struct Case {
    const char* r;
    const char* g;
    const char* b;
    const char* a;
    const char* mode;
  };
  const Case cases[] = {
      {"x", "y", "0", "1", "color"},
      {"x", "y", "0", "alpha", "monochrome"},
      {" sin(x*tau*scale + phase) ", "sin(x*tau*scale + phase)", "sin(x*tau*scale + phase)", "1", "mono"},
      {"perlin(x*8, y*8)", "noise(x, y)", "smoothstep(0.2, 0.8, r)", "clamp(g*2, 0, 1)", "color"},
      {"mod(-7, 3) / 3 + 7 % 3 * 0.1", "2^3^2 / 600", "round(2.5) / 4", "step(0.5, b)", "color"},
      {"sqrt(x) * exp(-y) + atan2(y, x) / pi", "tanh(x*3) + asinh(y) - acosh(1 + x)", "atanh(x - 0.5) + log10(1 + 9*y)",
       "1.7", "color"},
      {"x / 0 + ln(0)", "abs(-x) * sign(y - 0.5)", "min(x, y) + max(0, floor(x*3) / 3) - ceil(y)", "0.5", "color"},
      // Powers of negative and zero bases, as in the distance-field presets' (x - 0.32)^2.
      {"(x - 0.7)^2 * 4", "(0.5 - y)^3 * 8 + 0.5", "(-2)^-2 + (x - 0.5)^0 * 0.5", "0^0 * 0.5 + 0^2",
       "color"},
      // The arctangent of (0, 0) with its signed zeros, as at the middle pixel of an odd frame.
      {"atan2(y - 0.5, x - 0.5) / pi + 0.5", "atan2(0, -(x - 0.5)) / pi * 0.5 + 0.5",
       "atan2(-(y - 0.5) * 0, -0) / tau + 0.5", "atan2(0, 0) + 0.5", "color"},
  };
  for (const Case& c : cases) {
    P p;
    p.exprR = c.r;
    p.exprG = c.g;
    p.exprB = c.b;
    p.exprA = c.a;
    p.proceduralColorMode = c.mode;
    p.scale = 2.0f;
    p.phase = -0.25f;
    p.seed = 9;
    auto out = run_procedural(src, w, h, p);
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_LE(worst_difference(*out, reference(src, w, h, p)), 1) << c.r;
  }
}

// A steep tanh is a hard step on the GPU too: past |a| = 88.7 both of its exponentials
// overflow, where their quotient inf / inf would be NaN (drawn black).
TEST(ProceduralTextureGpu, SteepTanhSaturates) {
  REQUIRE_GPU();
  const uint32_t w = 16, h = 2;
  const auto src = pattern(w, h);
  P p;
  p.exprR = "tanh(200 * x)";
  p.exprG = "0";
  p.exprB = "-tanh(-200 * x)";
  p.exprA = "1";
  p.proceduralColorMode = "color";
  auto out = run_procedural(src, w, h, p);
  ASSERT_TRUE(out.has_value()) << out.error();
  for (uint32_t x = 0; x < w; ++x) {
    EXPECT_EQ((*out)[x * 4], 255) << "column " << x;
    EXPECT_EQ((*out)[x * 4 + 2], 255) << "column " << x;
  }
  EXPECT_EQ(*out, reference(src, w, h, p));
}

TEST(ProceduralTextureGpu, ModesPatternsAndMessages) {
  REQUIRE_GPU();
  const uint32_t w = 20, h = 12;
  const auto src = pattern(w, h);
  P p;
  // Identical red, green and blue texts (after trimming) copy red without luma weighting.
  p.exprR = "x";
  p.exprG = " x";
  p.exprB = "x ";
  EXPECT_EQ(procedural_texture_block(p, w, h).output_mode, 2u);
  auto same = run_procedural(src, w, h, p);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ((*same)[(3 * w + 5) * 4 + 1], texture_channel_byte((5 + 0.5f) / w));
  // A built-in pattern outside colour mode is grey.
  p.preset = "moire";
  auto moire = run_procedural(src, w, h, p);
  ASSERT_TRUE(moire.has_value());
  bool varied = false;
  for (size_t i = 0; i < moire->size(); i += 4) {
    ASSERT_EQ((*moire)[i], (*moire)[i + 1]);
    ASSERT_EQ((*moire)[i], (*moire)[i + 2]);
    ASSERT_EQ((*moire)[i + 3], 255);
    varied |= (*moire)[i] != (*moire)[0];
  }
  EXPECT_TRUE(varied);
  p.proceduralColorMode = "color";
  auto coloured = run_procedural(src, w, h, p);
  ASSERT_TRUE(coloured.has_value());
  EXPECT_NE(*coloured, *moire);
  // Phase 1.25 behaves like 0.25; an infinite phase like 0.
  P a;
  a.phase = 1.25f;
  EXPECT_EQ(procedural_texture_block(a, 1, 1).phase, 0.25f);
  a.phase = -0.25f;
  EXPECT_EQ(procedural_texture_block(a, 1, 1).phase, 0.75f);
  a.phase = INFINITY;
  EXPECT_EQ(procedural_texture_block(a, 1, 1).phase, 0.0f);
  // Compile errors pass through, red first; sizes are checked before any GPU work.
  P bad;
  bad.exprR = "sin()";
  bad.exprG = "";
  EXPECT_EQ(run_procedural(src, w, h, bad).error(),
            "Procedural Texture: R expression has function `sin` with 0 args (1/2/3 supported)");
  EXPECT_EQ(run_procedural(std::span(src).first(10), w, h, P{}).error(),
            "gpu_procedural_texture: input 10 bytes does not match 20x12 RGBA (960 bytes)");
  auto empty = run_procedural({}, 0, 4, P{});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

// A frame beyond the device's largest storage binding: the effect (which has no CPU path)
// fails with the limit, where the pass used to run through a bind group the device rejects
// and answer a transparent black frame as the texture.
TEST(ProceduralTextureGpu, FrameBeyondTheLargestBindingFailsWithTheLimit) {
  REQUIRE_GPU();
  const uint64_t limit = (*gpu::shared_gpu_context())->limits().maxStorageBufferBindingSize;
  const uint32_t w = 4096;
  const uint64_t rows = limit / (uint64_t{w} * 4) + 1;
  if (rows * w * 4 > (uint64_t{1} << 29)) {
    GTEST_SKIP() << "the device's largest storage binding (" << limit
                 << " bytes) needs too large a frame";
  }
  const auto h = static_cast<uint32_t>(rows);
  const std::vector<uint8_t> src(size_t{w} * h * 4, 128);
  P p;
  p.exprR = p.exprG = p.exprB = p.exprA = "1";
  auto out = run_procedural(src, w, h, p);
  ASSERT_FALSE(out.has_value()) << "first pixel " << int((*out)[0]) << "," << int((*out)[3]);
  EXPECT_EQ(out.error(), "gpu_procedural_texture: frame of 4096x" + std::to_string(h) + " (" +
                             std::to_string(rows * w * 4) +
                             " bytes) exceeds the GPU's largest storage binding (" +
                             std::to_string(limit) + " bytes)");
}

TEST(ProceduralTextureGpu, ProgramCacheEvictsFirstInserted) {
  REQUIRE_GPU();
  const auto src = pattern(4, 4);
  const auto key_of = [](int i) {
    return gpu::ProceduralKey{"x + " + std::to_string(i), "0.5", "0.5", "1"};
  };
  for (int i = 0; i < 33; ++i) {
    P p;
    p.exprR = "x + " + std::to_string(i);
    ASSERT_TRUE(run_procedural(src, 4, 4, p).has_value());
    if (i == 0) {
      ASSERT_TRUE(run_procedural(src, 4, 4, p).has_value());  // a hit does not reorder
    }
  }
  EXPECT_EQ(gpu::procedural_program_cache_size(), 32u);
  EXPECT_FALSE(gpu::procedural_program_cached(key_of(0)));
  EXPECT_TRUE(gpu::procedural_program_cached(key_of(1)));
  EXPECT_TRUE(gpu::procedural_program_cached(key_of(32)));
}

}  // namespace

namespace {

// With the performance target on, every call is counted and the 60th writes one summary,
// after which the counters start again.
TEST(ProceduralTextureGpu, PerformanceSummaryEverySixtyFrames) {
  REQUIRE_GPU();
  quorvane::gpu::testing::LogCapture log;
  const uint32_t w = 4, h = 3;
  const auto src = pattern(w, h);
  P builtin;
  builtin.preset = "radialRings";
  P custom;
  custom.exprR = custom.exprG = custom.exprB = "x*y+0.125";  // mono single: 16 ops with alpha
  for (int i = 0; i < 61; ++i) {
    auto out = run_procedural(src, w, h, i % 3 == 0 ? builtin : custom);
    ASSERT_TRUE(out) << out.error();
  }
  const auto events = log.with_message("procedural texture perf summary");
  ASSERT_EQ(events.size(), 1u);
  const auto& e = events[0];
  EXPECT_EQ(e.target, "quorvane::perf");
  const std::pair<const char*, const char*> fields[] = {
      {"frames", "60"},    {"width", "4"},          {"height", "3"},     {"native", "20"},
      {"interpreter", "40"}, {"cache_hits", "39"},  {"mono_single", "40"}, {"ops_mean", "10.7"},
      {"ops_max", "16"}};
  for (const auto& [name, value] : fields) EXPECT_EQ(e.field(name), value) << name;
  EXPECT_EQ(e.field("submit_max_ms").find('.'), e.field("submit_max_ms").size() - 4);
}

}  // namespace
