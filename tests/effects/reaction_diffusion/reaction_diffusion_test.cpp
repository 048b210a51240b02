#include "effects/reaction_diffusion/reaction_diffusion.h"
#include "gpu/layer/pass_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <expected>
#include <string>

#include "effects/runtime/module_frame.h"

namespace {

using namespace quorvane::effects;
namespace gpu = quorvane::gpu;
using P = ReactionDiffusionParameters;

std::vector<uint8_t> frame(uint32_t w, uint32_t h, uint8_t grey = 128, uint8_t alpha = 255) {
  std::vector<uint8_t> f(static_cast<size_t>(w) * h * 4, grey);
  for (size_t i = 3; i < f.size(); i += 4) f[i] = alpha;
  return f;
}

// A frame with a bright disk on a dark ground and a horizontal ramp of red.
std::vector<uint8_t> pattern(uint32_t w, uint32_t h) {
  std::vector<uint8_t> f(static_cast<size_t>(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &f[(static_cast<size_t>(y) * w + x) * 4];
      const float dx = x - w / 2.0f, dy = y - h / 2.0f;
      const bool in = dx * dx + dy * dy < (w / 4.0f) * (w / 4.0f);
      p[0] = static_cast<uint8_t>(x * 255 / std::max(1u, w - 1));
      p[1] = in ? 230 : 20;
      p[2] = in ? 200 : 40;
      p[3] = 255;
    }
  }
  return f;
}

P full_cpu() {
  P p;
  p.useGpu = false;
  p.simulationResolution = "full";
  return p;
}

TEST(ReactionDiffusion, SizeChecksEmptyFrameAndCancellation) {
  const P p = full_cpu();
  auto empty = apply_reaction_diffusion({}, 0, 7, p);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  const auto f = frame(3, 2);
  auto bad = apply_reaction_diffusion(std::span(f).first(20), 3, 2, p);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "Reaction-Diffusion input size mismatch: expected 24 bytes (3x2 RGBA), got 20");
  // An already cancelled render gets its input back unchanged.
  const auto input = pattern(8, 8);
  runtime::RenderGenerationScope scope(5, false);
  runtime::raise_cancel_watermark(5);
  auto out = apply_reaction_diffusion(input, 8, 8, p);
  runtime::reset_render_watermarks_for_tests();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, input);
}

TEST(ReactionDiffusion, NamesRecipesColoursAndSimulationSize) {
  EXPECT_EQ(seed_mode_from_name("uniform"), 5u);
  EXPECT_EQ(seed_mode_from_name("Edges"), 0u);
  EXPECT_EQ(output_map_from_name("mask"), 4u);
  EXPECT_EQ(output_map_from_name("duotone"), 10u);
  EXPECT_EQ(output_map_from_name("nope"), 0u);
  P p;
  p.preset = "solitons";
  EXPECT_EQ(rd_feed_kill(p), (std::pair{0.037f, 0.061f}));
  p.preset = "spiral";  // no Gray-Scott recipe
  EXPECT_EQ(rd_feed_kill(p), (std::pair{p.feedRate, p.killRate}));
  p.preset = "coral";
  p.modulateMode = "preset_blend";
  p.patternMapPresetA = "unknown";
  p.patternMapPresetB = "unknown";
  EXPECT_EQ(rd_feed_kill(p), (std::pair{0.042f, 0.059f}));
  const auto g = reaction_diffusion_resident_params(p, 4, 4);
  EXPECT_EQ(g.step.feed_b, 0.042f);  // the second recipe falls back to the first
  EXPECT_EQ(g.step.kill_b, 0.059f);

  EXPECT_EQ(parse_rd_composite_color("##00ff00"), (std::array{0.0f, 1.0f, 0.0f}));
  EXPECT_EQ(parse_rd_composite_color("#12345"), (std::array{1.0f, 0.0f, 0.964f}));
  const auto zz = parse_rd_composite_color("#zz8000");
  EXPECT_EQ(zz[0], 1.0f);
  EXPECT_NEAR(zz[1], 0.502f, 0.001f);
  EXPECT_EQ(zz[2], 0.0f);

  using S = std::pair<uint32_t, uint32_t>;
  EXPECT_EQ(reaction_diffusion_sim_size(4000, 3000, "default"), (S{768, 576}));
  EXPECT_EQ(reaction_diffusion_sim_size(4000, 3000, "high"), (S{1280, 960}));
  EXPECT_EQ(reaction_diffusion_sim_size(4000, 3000, "max"), (S{2048, 1536}));
  EXPECT_EQ(reaction_diffusion_sim_size(4000, 3000, "full"), (S{4000, 3000}));
  EXPECT_EQ(reaction_diffusion_sim_size(600, 400, "max"), (S{600, 400}));
  EXPECT_EQ(reaction_diffusion_sim_size(1, 5000, "low"), (S{1, 512}));
  EXPECT_EQ(reaction_diffusion_sim_size(4000, 3000, "Low"), (S{768, 576}));
}

TEST(ReactionDiffusion, ParameterClampsOfTheGpuBlocks) {
  P p;
  p.model = "fitzhugh_nagumo";
  p.preset = "none";
  p.fnEpsilon = 2.0f;
  p.iterations = 250000;
  p.reliefSource = "U";
  p.seedPoints = {{2.0f, -1.0f, 0.9f, -3.0f}};
  p.centerSeed = true;
  const auto g = reaction_diffusion_resident_params(p, 8, 8);
  EXPECT_EQ(g.step.fn_epsilon, 0.5f);
  EXPECT_EQ(g.iterations, 99999u);
  EXPECT_EQ(g.output.relief_source, 0u);
  EXPECT_EQ(g.seed.center_seed, 0u);  // seed points replace the centre disk
  EXPECT_EQ(g.seed.seed_point_count, 1u);
  EXPECT_EQ(g.points[0].x, 1.0f);
  EXPECT_EQ(g.points[0].y, 0.0f);
  EXPECT_EQ(g.points[0].radius, 0.5f);
  EXPECT_EQ(g.points[0].polarity, -1.0f);
  EXPECT_EQ(g.points[1].polarity, 1.0f);
  p.iterations = 0;
  p.preset = "spiral";
  const auto s = reaction_diffusion_resident_params(p, 8, 8);
  EXPECT_EQ(s.iterations, 1u);
  EXPECT_EQ(s.seed.spiral_init, 1u);
  EXPECT_EQ(s.step.fn_epsilon, 0.025f);
}

TEST(ReactionDiffusion, SeedingRules) {
  P p = full_cpu();
  p.seedNoise = 0.0f;
  const auto white = frame(4, 4, 255);
  auto g = reaction_diffusion_resident_params(p, 4, 4);
  auto s = rd_seed_cpu(white, g.seed, g.points);
  EXPECT_FLOAT_EQ(s[0], 1.0f);
  EXPECT_FLOAT_EQ(s[1], 0.5f);
  p.model = "fitzhugh_nagumo";
  g = reaction_diffusion_resident_params(p, 4, 4);
  s = rd_seed_cpu(white, g.seed, g.points);
  EXPECT_NEAR(s[0], 0.8f, 1e-6f);
  EXPECT_FLOAT_EQ(s[1], -0.6f);
  // Random seeding with seed 0 at (0, 0) gives r = 0.
  p.model = "gray_scott";
  p.seedMode = "random";
  g = reaction_diffusion_resident_params(p, 4, 4);
  s = rd_seed_cpu(white, g.seed, g.points);
  EXPECT_EQ(s[1], 0.0f);
  EXPECT_GT(s[3], 0.0f);
  // Overlapping disks of opposite polarity: the later one wins; a negative disk starts V at
  // -0.5, which the first Gray-Scott step clamps to 0.
  p.seedMode = "uniform";
  p.seedPoints = {{0.5f, 0.5f, 0.3f, 1.0f}, {0.5f, 0.5f, 0.1f, -1.0f}};
  g = reaction_diffusion_resident_params(p, 10, 10);
  s = rd_seed_cpu(frame(10, 10), g.seed, g.points);
  const size_t centre = 2 * (5 * 10 + 5);
  EXPECT_EQ(s[centre + 1], -0.5f);
  EXPECT_EQ(s[2 * (5 * 10 + 7) + 1], 0.5f);
  EXPECT_EQ(s[1], 0.0f);
  std::vector<float> next(s.size());
  rd_step_cpu(s, next, frame(10, 10), g.step);
  EXPECT_EQ(next[centre + 1], 0.0f);
  // The spiral layout ignores every other seeding rule.
  p.model = "fitzhugh_nagumo";
  p.preset = "spiral";
  g = reaction_diffusion_resident_params(p, 4, 4);
  s = rd_seed_cpu(white, g.seed, g.points);
  EXPECT_EQ(s[0], 1.0f);                       // (0, 0) firing
  EXPECT_EQ(s[2 * (3 * 4 + 0) + 1], 0.5f);     // (0, 3) refractory
  EXPECT_EQ(s[2 * (0 * 4 + 3) + 0], -1.2f);    // (3, 0) rest
}

TEST(ReactionDiffusion, BoundaryRulesAndSteadyStates) {
  // A 1 x 1 image: the Laplacian is 0 under every boundary rule, only the reaction acts.
  for (const char* boundary : {"clamp", "wrap", "reflect"}) {
    P p = full_cpu();
    p.boundary = boundary;
    auto g = reaction_diffusion_resident_params(p, 1, 1);
    const std::vector<float> cur = {0.6f, 0.3f};
    std::vector<float> next(2);
    rd_step_cpu(cur, next, frame(1, 1), g.step);
    const float F = g.step.feed, k = g.step.kill;
    EXPECT_FLOAT_EQ(next[0], 0.6f + (-0.6f * 0.09f + F * 0.4f)) << boundary;
    EXPECT_FLOAT_EQ(next[1], 0.3f + (0.6f * 0.09f - (F + k) * 0.3f)) << boundary;
  }
  // On a 3-wide row the left neighbour of column 0 is column 2 under wrap, column 1 under
  // reflect and column 0 under clamp. With U = 0 and no feed or kill, V at column 0 after one
  // step is 0.3 D_v (V[left] + V[1]).
  const auto v0_after = [](const char* boundary, std::array<float, 3> v) {
    P p = full_cpu();
    p.boundary = boundary;
    auto g = reaction_diffusion_resident_params(p, 3, 1);
    g.step.feed = 0.0f;
    g.step.kill = 0.0f;
    g.step.dt = 1.0f;
    std::vector<float> cur = {0, v[0], 0, v[1], 0, v[2]};
    std::vector<float> next(6);
    rd_step_cpu(cur, next, frame(3, 1), g.step);
    return next[1] / g.step.diffusion_v;
  };
  EXPECT_NEAR(v0_after("wrap", {0, 0, 0.4f}), 0.12f, 1e-6f);
  EXPECT_EQ(v0_after("reflect", {0, 0, 0.4f}), 0.0f);
  EXPECT_EQ(v0_after("clamp", {0, 0, 0.4f}), 0.0f);
  EXPECT_NEAR(v0_after("reflect", {0, 0.4f, 0}), 0.24f, 1e-6f);
  EXPECT_NEAR(v0_after("clamp", {0, 0.4f, 0}), 0.12f, 1e-6f);
  // U = 1, V = 0 everywhere stays under Gray-Scott: "uniform" seeding renders black.
  P p = full_cpu();
  p.seedMode = "uniform";
  p.seedNoise = 0.0f;
  p.outputMap = "v_to_luma";
  p.iterations = 5;
  const auto input = frame(6, 5, 90, 200);
  auto out = apply_reaction_diffusion(input, 6, 5, p);
  ASSERT_TRUE(out.has_value());
  for (size_t i = 0; i < out->size(); i += 4) {
    EXPECT_EQ((*out)[i], 0);
    EXPECT_EQ((*out)[i + 3], 200);
  }
}

TEST(ReactionDiffusion, OutputMappings) {
  P p = full_cpu();
  auto g = reaction_diffusion_resident_params(p, 2, 1);
  const std::vector<float> state = {1.0f, 0.25f, 1.0f, 0.25f};
  std::vector<uint8_t> src = {100, 50, 200, 255, 0, 0, 0, 0};
  g.output.output_mode = 5;  // falsecolor reads entry 128 for a Gray-Scott V of 0.25
  g.lut.fill(0);
  g.lut[128] = 0xFF0000FFu;
  g.lut[127] = 0xFF00FF00u;
  g.output.composite_opacity = 1.0f;
  auto out = rd_output_cpu(state, src, g.output, g.lut);
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[3], 255);
  g.output.invert_colormap = 1;
  out = rd_output_cpu(state, src, g.output, g.lut);
  EXPECT_EQ(out[1], 255);
  // Fully transparent pixels in composite_v take the colour scaled by t and t as alpha.
  g.output.output_mode = 3;
  g.output.composite_opacity = 0.5f;
  out = rd_output_cpu(state, src, g.output, g.lut);
  const auto cc = parse_rd_composite_color(p.compositeColor);
  EXPECT_EQ(out[4], static_cast<uint8_t>(std::round(cc[0] * 0.125f * 255.0f)));
  EXPECT_EQ(out[7], static_cast<uint8_t>(std::round(0.125f * 255.0f)));
  EXPECT_EQ(out[3], 255);
  // Gamma 1.0000001 applies no power; masked_source keeps the colour with V as alpha.
  g.output.output_mode = 4;
  g.output.gamma = 1.0000001f;
  out = rd_output_cpu(state, src, g.output, g.lut);
  EXPECT_EQ(out[0], 100);
  EXPECT_EQ(out[3], 64);
  // Contour and duotone render like v_to_luma on the CPU.
  for (uint32_t mode : {9u, 10u}) {
    g.output.output_mode = mode;
    auto o = rd_output_cpu(state, src, g.output, g.lut);
    g.output.output_mode = 0;
    EXPECT_EQ(o, rd_output_cpu(state, src, g.output, g.lut));
  }
}

TEST(ReactionDiffusion, CpuRunsAreDeterministicAndReducedSizeResamples) {
  P p = full_cpu();
  p.iterations = 40;
  p.outputMap = "falsecolor";
  const auto input = pattern(24, 16);
  auto a = apply_reaction_diffusion(input, 24, 16, p);
  auto b = apply_reaction_diffusion(input, 24, 16, p);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_NE(*a, input);
  // A simulation below the frame size comes back at the frame size.
  p.simulationResolution = "low";
  const auto big = pattern(1024, 20);
  auto small = apply_reaction_diffusion(big, 1024, 20, p);
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(small->size(), big.size());
}

}  // namespace

#include "effects/dispatch/effect_dispatch.h"

namespace quorvane::effects {
std::expected<CpuArmResult, std::string> run_reaction_diffusion_arm(const CpuArmCall& call);
}

namespace {

TEST(ReactionDiffusionArm, ReadsTheRecordAndRunsTheEffect) {
  const auto input = pattern(6, 4);
  const auto run = [&](const char* json) {
    const auto params = quorvane::json::parse(json);
    DispatchRequest req;
    req.effect_type = "reaction_diffusion";
    req.pixels = input;
    req.width = 6;
    req.height = 4;
    return run_reaction_diffusion_arm(CpuArmCall{req, *params, "reaction_diffusion", nullptr});
  };
  auto ok = run(R"({"useGpu":false,"iterations":3,"simulationResolution":"full"})");
  ASSERT_TRUE(ok.has_value()) << ok.error();
  P p = full_cpu();
  p.iterations = 3;
  EXPECT_EQ(ok->frame.pixels, *apply_reaction_diffusion(input, 6, 4, p));
  auto bad = run(R"({"dt":"fast"})");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().rfind("Invalid reaction diffusion parameters: ", 0), 0u) << bad.error();
}

}  // namespace

#include "effects/dispatch/effect_thread_state.h"
#include "effects/runtime/render_progress.h"

namespace {

// A long simulation tells the render how far it is, ending at the whole.
TEST(ReactionDiffusion, ReportsProgressWhileStepping) {
  std::vector<float> fractions;
  RenderProgressReporter reporter;
  reporter.emitter = std::make_shared<const ProgressEmitter>(
      [&](std::string_view, const quorvane::json::Value& payload) {
        fractions.push_back(payload["effectValue"].get<float>());
      });
  P p = full_cpu();
  p.iterations = 60;
  const auto input = pattern(8, 8);
  {
    EffectThreadScope scope("rd", &reporter);
    ASSERT_TRUE(apply_reaction_diffusion(input, 8, 8, p).has_value());
  }
  ASSERT_FALSE(fractions.empty());
  EXPECT_FLOAT_EQ(fractions.back(), 1.0f);
}

// A render cancelled while it steps (here by its first progress event) stops at the next
// step instead of running all of its up to 99999 steps, and answers its input unchanged, at
// full and at reduced simulation size.
TEST(ReactionDiffusion, CancelWhileSteppingEndsTheRun) {
  struct Case {
    std::string resolution;
    uint32_t w, h;
  };
  for (const Case& c : {Case{"full", 64, 64}, Case{"low", 520, 4}}) {
    const std::string& resolution = c.resolution;
    size_t events = 0;
    RenderProgressReporter reporter;
    reporter.emitter = std::make_shared<const ProgressEmitter>(
        [&](std::string_view, const quorvane::json::Value&) {
          ++events;
          runtime::raise_cancel_watermark(5);
        });
    P p = full_cpu();
    p.simulationResolution = resolution;
    p.iterations = 99999;
    const auto input = pattern(c.w, c.h);
    std::expected<std::vector<uint8_t>, std::string> out;
    {
      runtime::RenderGenerationScope generation(5, false);
      EffectThreadScope scope("rd", &reporter);
      out = apply_reaction_diffusion(input, c.w, c.h, p);
    }
    runtime::reset_render_watermarks_for_tests();
    ASSERT_TRUE(out.has_value()) << resolution;
    EXPECT_EQ(*out, input) << resolution;
    EXPECT_EQ(events, 1u) << resolution;
  }
}

}  // namespace

#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/resident_dispatch.h"
#include "gpu/context/gpu_context.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu/reaction/reaction_runner.h"

namespace quorvane::effects {
ResidentResult run_reaction_diffusion_resident_arm(const ResidentArmCall& call);
}

namespace {

// A frame, or a full-size simulation state (eight bytes a cell), beyond the GPU's largest
// storage binding while the other fits: the runner refuses it, the effect simulates on the CPU
// (the frame it gives with the GPU switched off) and the resident arm declines the state
// (the executor declines the large frame itself), where the passes used to run through bind
// groups the device rejects and answer a transparent frame.
TEST(ReactionDiffusion, BuffersBeyondTheLargestGpuBindingRunOnTheCpu) {
  auto context = gpu::shared_gpu_context();
  if (!context) GTEST_SKIP() << context.error();
  const uint64_t limit = gpu::largest_storage_binding(**context);
  const uint32_t w = 4096;
  struct Case {
    const char* resolution;
    uint32_t bytes_per_pixel;  // of the buffer beyond the binding
    const char* what;
  };
  for (const Case& c : {Case{"full", 8, "working buffer"}, Case{"medium", 4, "frame"}}) {
    SCOPED_TRACE(c.resolution);
    const uint64_t rows = limit / (uint64_t{w} * c.bytes_per_pixel) + 1;
    if (rows * w * 4 > std::min<uint64_t>(limit * 2, uint64_t{1} << 28)) {
      GTEST_SKIP() << "the device's largest storage binding (" << limit
                   << " bytes) needs too large a frame";
    }
    const auto h = static_cast<uint32_t>(rows);
    const auto input = pattern(w, h);
    P p;
    p.useGpu = true;
    p.simulationResolution = c.resolution;
    p.iterations = 2;
    const auto [sw, sh] = reaction_diffusion_sim_size(w, h, c.resolution);
    auto direct =
        gpu::gpu_reaction_diffusion(w, h, reaction_diffusion_resident_params(p, sw, sh), input);
    ASSERT_FALSE(direct) << "a frame of " << direct->size() << " bytes";
    EXPECT_EQ(direct.error(), std::string("gpu_reaction_diffusion_to_buffer: ") + c.what + " of " +
                                  std::to_string(w) + "x" + std::to_string(h) + " (" +
                                  std::to_string(uint64_t{w} * h * c.bytes_per_pixel) +
                                  " bytes) exceeds the GPU's largest storage binding (" +
                                  std::to_string(limit) + " bytes)");

    auto out = apply_reaction_diffusion(input, w, h, p);
    ASSERT_TRUE(out) << out.error();
    P cpu = p;
    cpu.useGpu = false;
    EXPECT_TRUE(*out == *apply_reaction_diffusion(input, w, h, cpu));
    if (c.bytes_per_pixel != 8) continue;

    const auto params =
        quorvane::json::parse(R"({"useGpu":true,"iterations":2,"simulationResolution":"full"})");
    const ResidentFrame frame = resident_frame_of(
        std::make_shared<const gpu::LayerBuffer>(gpu::upload_layer_buffer(**context, input)), w, h);
    ResidentRequest req;
    req.effect_type = "reaction_diffusion";
    req.input = frame;
    req.parameters = &*params;
    const GpuHandles handles{*context, nullptr};
    auto resident = run_reaction_diffusion_resident_arm(
        ResidentArmCall{req, *params, "reaction_diffusion", nullptr, handles, frame.buffer});
    ASSERT_TRUE(resident) << resident.error();
    EXPECT_EQ(resident->kind, ResidentOutcomeKind::not_resident);
  }
}

}  // namespace
