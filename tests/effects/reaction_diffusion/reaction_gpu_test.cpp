// The GPU programs of reaction diffusion against the CPU simulation, the triangle resize
// against the CPU resampler, and the checkpoint cache of the runner.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "effects/reaction_diffusion/reaction_diffusion.h"
#include "gpu/context/gpu_context.h"
#include "gpu/reaction/reaction_runner.h"
#include "gpu/resize/triangle_resize.h"

namespace {

using namespace quorvane::effects;
namespace gpu = quorvane::gpu;
using P = ReactionDiffusionParameters;

// Builds a repeatable RGBA test image: a horizontal red ramp, a bright green disc of radius w/4, a
// blue texture that changes from pixel to pixel, and alpha 0 on every fifth diagonal so that
// transparent pixels are covered too. A different salt shifts red and blue only, which gives
// another image of the same size with the same disc.
std::vector<uint8_t> pattern(uint32_t w, uint32_t h, uint32_t salt = 0) {
  std::vector<uint8_t> f(static_cast<size_t>(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &f[(static_cast<size_t>(y) * w + x) * 4];
      const float dx = x - w / 2.0f, dy = y - h / 2.0f;
      const bool in = dx * dx + dy * dy < (w / 4.0f) * (w / 4.0f);
      // The divisor is held at 1 or more because the border and resize tests use images one pixel
      // wide, where w - 1 is 0. The mask wraps the salted sum into a byte: at the right edge with
      // salt 41, 255 + 41 = 296 becomes 40.
      p[0] = static_cast<uint8_t>((x * 255 / std::max(1u, w - 1) + salt) & 0xFF);
      p[1] = in ? 230 : 20;
      p[2] = static_cast<uint8_t>((x * 7 + y * 13 + salt) & 0xFF);
      p[3] = (x + y) % 5 == 0 ? 0 : 255;
    }
  }
  return f;
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in; it has to
// expand in the test body itself to end the test.
#define REQUIRE_GPU() \
  if (!gpu::gpu_context_available()) GTEST_SKIP() << "no GPU adapter"

// Seeding is the same on both sides; single steps agree to float rounding.
TEST(ReactionGpu, SeedingAndStepsMatchTheCpu) {
  REQUIRE_GPU();
  const uint32_t w = 37, h = 21;  // not multiples of 16
  const auto src = pattern(w, h);
  struct Case {
    const char* model;
    const char* seed_mode;
    const char* preset;
    const char* flow;
    const char* modulate;
  };
  // Each row combines a seed mode with a flow and a modulation, so the rows cover the branches of
  // seeding and stepping without running every combination.
  const Case cases[] = {
      {"gray_scott", "brightness", "spots", "none", "none"},
      {"gray_scott", "edges", "coral", "image", "feed"},
      {"gray_scott", "random", "labyrinth", "angle", "preset_blend"},
      {"gray_scott", "threshold", "spots", "none", "diffusion_v"},
      {"fitzhugh_nagumo", "image_channel", "pulses", "none", "diffusion_u"},
      {"fitzhugh_nagumo", "brightness", "spiral", "none", "none"},
  };
  for (const Case& c : cases) {
    P p;
    p.model = c.model;
    p.seedMode = c.seed_mode;
    p.preset = c.preset;
    p.flowMode = c.flow;
    p.flowStrength = 0.7f;
    p.flowAngle = 30.0f;
    p.modulateMode = c.modulate;
    p.modulationStrength = 0.8f;
    p.boundary = "wrap";
    p.seedPoints = {{0.3f, 0.4f, 0.1f, 1.0f}, {0.35f, 0.4f, 0.05f, -1.0f}};
    const auto g = reaction_diffusion_resident_params(p, w, h);
    const auto cpu_seed = rd_seed_cpu(src, g.seed, g.points);
    // Zero steps returns the state straight after seeding. Checking it first tells a seeding fault
    // apart from a stepping fault, since the step comparison below starts from the same seed.
    auto gpu_seed = gpu::gpu_reaction_diffusion_state(g, src, 0, false);
    ASSERT_TRUE(gpu_seed.has_value()) << gpu_seed.error();
    ASSERT_EQ(gpu_seed->size(), cpu_seed.size());
    for (size_t i = 0; i < cpu_seed.size(); ++i) {
      ASSERT_NEAR((*gpu_seed)[i], cpu_seed[i], 1e-6f) << c.model << " " << c.seed_mode << " " << i;
    }
    // The CPU side keeps two buffers: a step reads the whole of cur and writes next, then the swap
    // makes the result current. Stepping in place would let a cell read neighbours that are
    // already updated.
    std::vector<float> cur = cpu_seed, next(cur.size());
    for (int i = 0; i < 12; ++i) {
      rd_step_cpu(cur, next, src, g.step);
      cur.swap(next);
    }
    // This run seeds again on the GPU and does not continue from gpu_seed, so its 12 steps carry
    // the small seeding difference as well. The last argument is false, which selects the
    // single-step program, the one rd_step_cpu mirrors.
    auto gpu_steps = gpu::gpu_reaction_diffusion_state(g, src, 12, false);
    ASSERT_TRUE(gpu_steps.has_value()) << gpu_steps.error();
    for (size_t i = 0; i < cur.size(); ++i) {
      // FitzHugh-Nagumo amplifies rounding differences of the two sides' maths libraries.
      ASSERT_NEAR((*gpu_steps)[i], cur[i], 1e-3f) << c.model << " " << c.seed_mode << " " << i;
    }
  }
}

// Inside the image (away from the border) four fused steps equal four single steps.
TEST(ReactionGpu, FusedStepsEqualSingleStepsInside) {
  REQUIRE_GPU();
  const uint32_t w = 48, h = 40;
  const auto src = pattern(w, h);
  P p;
  p.modulateMode = "feed";
  p.seedNoise = 0.2f;
  const auto g = reaction_diffusion_resident_params(p, w, h);
  // Eight steps make two fused dispatches of four, so the second dispatch starts from the output
  // of the first and an error in the handover would show as well.
  auto single = gpu::gpu_reaction_diffusion_state(g, src, 8, false);
  auto fused = gpu::gpu_reaction_diffusion_state(g, src, 8, true);
  ASSERT_TRUE(single && fused);
  // The margin of 8 cells equals the number of steps. For the 48x40 grid it leaves x from 8 to 39
  // and y from 8 to 31; the border has its own test below.
  for (uint32_t y = 8; y < h - 8; ++y) {
    for (uint32_t x = 8; x < w - 8; ++x) {
      // The state holds two floats per cell, row by row. Cell (8, 8) of the 48 wide grid starts at
      // 2 * (8 * 48 + 8) = 784, and its second value is at 785.
      const size_t i = 2 * (static_cast<size_t>(y) * w + x);
      ASSERT_NEAR((*fused)[i], (*single)[i], 1e-5f);
      ASSERT_NEAR((*fused)[i + 1], (*single)[i + 1], 1e-5f);
    }
  }
}

// At the border too: the cells past the edge obey the boundary rule through all four fused
// steps, and the source they modulate with is the one of the cell they stand for. Sizes below
// and above the 16-cell workgroup, down to a single cell.
TEST(ReactionGpu, FusedStepsEqualSingleStepsAtTheBorder) {
  REQUIRE_GPU();
  struct Size {
    uint32_t w, h;
  };
  for (const char* boundary : {"clamp", "reflect", "wrap"}) {
    for (const Size s : {Size{37, 21}, Size{16, 17}, Size{5, 3}, Size{2, 2}, Size{1, 1}}) {
      const auto src = pattern(s.w, s.h, 41);
      P p;
      p.boundary = boundary;
      // Feed modulation at full strength makes each step depend on the source pixel of a cell, so
      // a fused step that looks up the wrong pixel past the edge changes the result.
      p.modulateMode = "feed";
      p.modulationStrength = 1.0f;
      p.seedMode = "random";
      p.seedNoise = 0.3f;
      const auto g = reaction_diffusion_resident_params(p, s.w, s.h);
      auto single = gpu::gpu_reaction_diffusion_state(g, src, 8, false);
      auto fused = gpu::gpu_reaction_diffusion_state(g, src, 8, true);
      ASSERT_TRUE(single && fused);
      ASSERT_EQ(single->size(), fused->size());
      for (size_t i = 0; i < single->size(); ++i) {
        // Turns the float index back into a cell for the message: with a width of 37, index 75 is
        // cell 37, which is column 0 of row 1.
        const size_t cell = i / 2;
        ASSERT_NEAR((*fused)[i], (*single)[i], 1e-5f)
            << boundary << " " << s.w << "x" << s.h << " cell (" << cell % s.w << ", " << cell / s.w
            << ")";
      }
    }
  }
}

TEST(ReactionGpu, OutputModesMatchTheCpu) {
  REQUIRE_GPU();
  const uint32_t w = 29, h = 18;
  const auto src = pattern(w, h);
  for (const char* model : {"gray_scott", "fitzhugh_nagumo"}) {
    for (const char* map : {"v_to_luma", "u_to_luma", "uv_to_rgb", "composite_v", "masked_source",
                            "falsecolor", "relief"}) {
      P p;
      p.model = model;
      p.outputMap = map;
      p.simulationResolution = "full";
      p.iterations = 8;  // two fused dispatches, as the runner records them
      p.outputGamma = 1.4f;
      p.outputContrast = 1.3f;
      // Inversion is switched on for one map only, so both settings are covered without doubling
      // the runs. The string_view makes this a comparison of characters; two const char pointers
      // would compare addresses.
      p.invertOutput = std::string_view(map) == "relief";
      const auto g = reaction_diffusion_resident_params(p, w, h);
      // The CPU mapping gets the state that the GPU stepped, not one stepped on the CPU. What
      // remains to differ is the output mapping alone, which is why the tolerance below can be a
      // single level.
      auto state = gpu::gpu_reaction_diffusion_state(g, src, g.iterations, true);
      ASSERT_TRUE(state.has_value());
      const auto cpu = rd_output_cpu(*state, src, g.output, g.lut);
      // The cache outlives a run, so it is emptied to make the runner seed and step for itself
      // here instead of picking up a state held from an earlier map or test.
      gpu::rd_checkpoint_cache().clear();
      auto out = gpu::gpu_reaction_diffusion(w, h, g, src);
      ASSERT_TRUE(out.has_value()) << out.error();
      ASSERT_EQ(out->size(), cpu.size());
      int worst = 0;
      // The bytes are promoted to int before the subtraction, so the difference can go negative
      // and std::abs gives the true distance.
      for (size_t i = 0; i < cpu.size(); ++i) worst = std::max(worst, std::abs((*out)[i] - cpu[i]));
      EXPECT_LE(worst, 1) << model << " " << map;
    }
  }
}

TEST(ReactionGpu, TriangleResizeIsBitForBitTheCpu) {
  REQUIRE_GPU();
  auto context = gpu::shared_gpu_context();
  ASSERT_TRUE(context.has_value());
  struct Size {
    uint32_t w, h, ow, oh;
  };
  // The sizes cover shrinking, enlarging, one long thin image, an unchanged size, a single output
  // pixel, and a case that grows in width (33 to 50) while it shrinks in height (20 to 9).
  for (const Size s : {Size{64, 48, 17, 13}, Size{17, 13, 64, 48}, Size{1000, 6, 512, 3},
                       Size{5, 7, 5, 7}, Size{3, 1, 1, 1}, Size{33, 20, 50, 9}}) {
    const auto src = pattern(s.w, s.h, s.ow);
    const auto cpu = gpu::triangle_resize_cpu(src, s.w, s.h, s.ow, s.oh);
    gpu::LayerBuffer in = gpu::upload_layer_buffer(**context, src);
    auto out = gpu::encode_triangle_resize(**context, in, s.w, s.h, s.ow, s.oh);
    ASSERT_TRUE(out.has_value()) << out.error();
    auto bytes = gpu::read_back_layer_buffer(**context, *out, out->size(), s.ow, s.oh);
    ASSERT_TRUE(bytes.has_value());
    // Compared with no tolerance: the GPU and CPU resamplers have to round alike in every byte, so
    // a change to the arithmetic of one has to be made in the other.
    EXPECT_EQ(*bytes, cpu) << s.w << "x" << s.h << " -> " << s.ow << "x" << s.oh;
  }
  // Sixteen bytes are four pixels, while the 4x4 input claimed in the next call needs 4 * 4 * 4 =
  // 64. The encoder has to answer with an error before any work is recorded.
  gpu::LayerBuffer small = gpu::upload_layer_buffer(**context, std::vector<uint8_t>(16));
  auto short_input = gpu::encode_triangle_resize(**context, small, 4, 4, 2, 2);
  ASSERT_FALSE(short_input.has_value());
  EXPECT_EQ(short_input.error(), "Triangle resize input buffer has 16 bytes, expected at least 64");
}

TEST(ReactionGpu, CheckpointsResumeAndSurviveCancellation) {
  REQUIRE_GPU();
  gpu::RdCheckpointCache& cache = gpu::rd_checkpoint_cache();
  // The cache is shared with the other tests, and an entry left by one of them could turn the
  // first run below into a resumed one.
  cache.clear();
  const uint32_t w = 32, h = 24;
  const auto src = pattern(w, h);
  P p;
  p.simulationResolution = "full";
  p.iterations = 300;
  auto g = reaction_diffusion_resident_params(p, w, h);
  // The key is taken once, at 300 iterations, and still finds the entries after g.iterations
  // changes to 5000. The iteration count must therefore stay out of the key, or no run could
  // resume from a shorter one.
  const uint64_t key = gpu::rd_cache_key(g, gpu::rd_source_fingerprint(src));

  auto first = gpu::gpu_reaction_diffusion(w, h, g, src);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(gpu::last_rd_run_report().resumed_from, 0u);
  // A run stores its state on the way, here at 256, and again at its end, 300. Both are multiples
  // of four, so a fused run may resume from either.
  EXPECT_EQ(cache.steps_held(key), (std::vector<uint32_t>{256, 300}));

  auto again = gpu::gpu_reaction_diffusion(w, h, g, src);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(gpu::last_rd_run_report().exact_hit);
  EXPECT_EQ(gpu::last_rd_run_report().step_dispatches, 0u);
  // An exact hit skips the stepping but still maps the held state to an image, and that image has
  // to match the first one byte for byte.
  EXPECT_EQ(*again, *first);

  g.iterations = 280;  // resumes from the checkpoint at 256
  ASSERT_TRUE(gpu::gpu_reaction_diffusion(w, h, g, src).has_value());
  EXPECT_EQ(gpu::last_rd_run_report().resumed_from, 256u);
  // Both 256 and 300 lie below 400; the lookup takes the highest, which leaves 100 steps to run.
  g.iterations = 400;
  auto resumed = gpu::gpu_reaction_diffusion(w, h, g, src);
  ASSERT_TRUE(resumed.has_value());
  EXPECT_EQ(gpu::last_rd_run_report().resumed_from, 300u);
  // A resumed run gives the bytes of a run from the start.
  cache.clear();
  auto fresh = gpu::gpu_reaction_diffusion(w, h, g, src);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(*fresh, *resumed);

  // A run cancelled after its first batch keeps a checkpoint where it stopped and still
  // maps that state.
  cache.clear();
  g.iterations = 5000;
  std::atomic<int> asks{0};
  // The callback answers false twice and true from its third call on, so the run gets some way
  // before it stops. The counter is atomic, so the test does not depend on which thread asks.
  auto cancelled = gpu::gpu_reaction_diffusion(w, h, g, src, [&] { return ++asks > 2; });
  // Cancelling is not an error: the caller gets an image of the state reached, and the report
  // tells how far that was.
  ASSERT_TRUE(cancelled.has_value());
  const uint32_t reached = gpu::last_rd_run_report().steps_reached;
  EXPECT_GT(reached, 0u);
  EXPECT_LT(reached, 5000u);
  EXPECT_EQ(cache.steps_held(key), (std::vector<uint32_t>{reached}));
  // Asking for exactly the count reached has to find the checkpoint of the cancelled run, which
  // shows that it was stored under its true step count and not under the 5000 requested.
  g.iterations = reached;
  ASSERT_TRUE(gpu::gpu_reaction_diffusion(w, h, g, src).has_value());
  EXPECT_TRUE(gpu::last_rd_run_report().exact_hit);

  // Random seeding without modulation or image flow does not read the source: another image
  // hits the same checkpoint.
  p.seedMode = "random";
  p.iterations = 10;
  // The parameters are derived again because the seed mode has changed, and because g still
  // carries the iteration count written into it above.
  g = reaction_diffusion_resident_params(p, w, h);
  ASSERT_TRUE(gpu::gpu_reaction_diffusion(w, h, g, src).has_value());
  ASSERT_TRUE(gpu::gpu_reaction_diffusion(w, h, g, pattern(w, h, 99)).has_value());
  EXPECT_TRUE(gpu::last_rd_run_report().exact_hit);
  cache.clear();
}

// Exercises the cache on its own with empty buffers, so it needs no adapter. The budget is counted
// from the size stated in each entry, which lets the test pick round numbers.
TEST(ReactionGpu, CheckpointCacheEvictsOldestAndReplacesEqualCounts) {
  gpu::RdCheckpointCache cache(100, 3);
  const auto entry = [](uint64_t key, uint32_t steps, uint64_t bytes) {
    return gpu::RdCheckpointCache::Entry{gpu::LayerBuffer(), key, steps, bytes};
  };
  cache.insert(entry(1, 256, 40));
  cache.insert(entry(1, 512, 40));
  cache.insert(entry(1, 512, 40));  // replaces, not added
  // Two entries of 40 bytes remain. Had the second 512 been added beside the first, the sum would
  // be 120 and something would already have been evicted.
  EXPECT_EQ(cache.bytes_held(), 80u);
  // 80 + 40 = 120 exceeds the 100 byte budget, so the entry at 256 leaves and 80 bytes remain.
  cache.insert(entry(1, 768, 40));  // over budget: the oldest goes
  EXPECT_EQ(cache.steps_held(1), (std::vector<uint32_t>{512, 768}));
  // An entry of 101 bytes could not fit even in an empty cache. It must not push out the others
  // while trying, and the lookup of key 1 below still finds 512.
  cache.insert(entry(2, 10, 101));  // larger than the budget: dropped
  EXPECT_TRUE(cache.steps_held(2).empty());
  // Lookups: the most steps not above the request; with the fused program an entry off the
  // four-step grid serves only its exact count.
  cache.insert(entry(3, 7, 1));
  EXPECT_FALSE(cache.lookup(3, 9, true).has_value());
  EXPECT_EQ(cache.lookup(3, 9, false)->steps, 7u);
  EXPECT_EQ(cache.lookup(3, 7, true)->steps, 7u);
  // Of the held counts 512 and 768 only the first is not above 700. A request for 100 lies below
  // both and finds nothing, since a simulation cannot be run backwards.
  EXPECT_EQ(cache.lookup(1, 700, false)->steps, 512u);
  EXPECT_FALSE(cache.lookup(1, 100, false).has_value());
}

TEST(ReactionGpu, EffectOnTheGpuMatchesTheCpuPath) {
  REQUIRE_GPU();
  const uint32_t w = 40, h = 30;
  const auto src = pattern(w, h);
  P p;
  p.simulationResolution = "full";
  p.iterations = 20;
  p.outputMap = "uv_to_rgb";
  p.flowMode = "angle";  // single steps on the GPU (flow strength 0 leaves diffusion isotropic)
  gpu::rd_checkpoint_cache().clear();
  auto on_gpu = apply_reaction_diffusion(src, w, h, p);
  p.useGpu = false;
  auto on_cpu = apply_reaction_diffusion(src, w, h, p);
  ASSERT_TRUE(on_gpu && on_cpu);
  int worst = 0;
  // Here both seeding and stepping differ between the two sides, not just the mapping, so the
  // allowance is two levels instead of one.
  for (size_t i = 0; i < src.size(); ++i) worst = std::max(worst, std::abs((*on_gpu)[i] - (*on_cpu)[i]));
  EXPECT_LE(worst, 2);
  // The byte count is checked against the frame size: 40 * 30 * 4 = 4800 are expected and 8 are
  // given, which must come back as an error text.
  EXPECT_EQ(gpu::gpu_reaction_diffusion(w, h, reaction_diffusion_resident_params(p, w, h),
                                        std::span(src).first(8))
                .error(),
            "gpu_reaction_diffusion: input 8 bytes does not match 40x30 RGBA (4800 bytes)");
}

}  // namespace
