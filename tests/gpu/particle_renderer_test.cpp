// The particle simulation renderer on lavapipe: every simulation mode through the effect
// module (seeded, looping in phase, drawing something, placing its emitter), and the
// renderer's own rules (instance counts, target reuse, opacity 0, blend styles).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/particle/particle.h"
#include "effects/particle/particle_resolve.h"
#include "gpu/particle/particle_pass.h"
#include "gpu/timing/gpu_pass_timing.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu_test_support.h"
#include "particle_test_frames.h"
#include "json/record.h"

namespace quorvane::gpu {
namespace {

namespace ep = effects::particle;
using Bytes = std::vector<uint8_t>;

Bytes photo(uint32_t w, uint32_t h) {
  return testing::particle_photo(w, h);
}

using testing::dump_particle_frame;

size_t changed_pixels(const Bytes& a, const Bytes& b) {
  size_t n = 0;
  for (size_t i = 0; i + 4 <= a.size(); i += 4) n += std::memcmp(&a[i], &b[i], 4) != 0 ? 1 : 0;
  return n;
}

// The mean x of the pixels that differ, or -1 when none do.
double changed_centroid_x(const Bytes& a, const Bytes& b, uint32_t w) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = 0; i + 4 <= a.size(); i += 4) {
    if (std::memcmp(&a[i], &b[i], 4) != 0) {
      sum += static_cast<double>((i / 4) % w);
      ++n;
    }
  }
  return n == 0 ? -1.0 : sum / static_cast<double>(n);
}

struct Mode {
  const char* effect_type;
  const char* pattern;  // the emitter, weather, trail, cymatic or stipple pattern
};

// The thirteen simulation modes (pyro has a renderer of its own).
constexpr Mode kModes[] = {
    {"sand", ""},         {"quantum", ""},        {"flow", ""},
    {"embers", ""},       {"dust", ""},           {"field", ""},
    {"cymatic_sand", ""}, {"weather", "snow"},    {"emitters", "confetti"},
    {"trails", "comet"},  {"magnetic_filings", ""}, {"faraday_liquid", ""},
    {"stipple_fields", ""},
};

effects::ParticleParameters mode_params(const Mode& m) {
  effects::ParticleParameters p;
  p.effectType = m.effect_type;
  p.density = 0.7f;
  p.opacity = 1.0f;
  p.phase = 0.3f;
  p.particleSize = 1.5f;
  p.seed = 7;
  if (std::string_view(m.effect_type) == "weather") p.weatherPattern = m.pattern;
  if (std::string_view(m.effect_type) == "emitters") p.emitterPattern = m.pattern;
  if (std::string_view(m.effect_type) == "trails") p.trailPattern = m.pattern;
  return p;
}

TEST(ParticleRenderer, EveryModeDrawsSeededLoopingFrames) {
  auto ctx = testing::require_context();
  if (!ctx) return;
  const uint32_t w = 96, h = 72;
  const Bytes px = photo(w, h);
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.effect_type);
    effects::ParticleParameters p = mode_params(m);
    const auto out = ep::apply_particle(px, w, h, p);
    ASSERT_TRUE(out) << out.error();
    ASSERT_EQ(out->size(), px.size());
    // Not empty: particles cover a share of the frame, and never all of it, except the
    // continuous liquid film.
    const size_t changed = changed_pixels(*out, px);
    EXPECT_GT(changed, size_t{w} * h / 100) << "changed " << changed;
    if (std::string_view(m.effect_type) != "faraday_liquid") EXPECT_LT(changed, size_t{w} * h);
    // The same seed and phase give the same frame; phase 1 is phase 0.
    EXPECT_EQ(*ep::apply_particle(px, w, h, p), *out);
    p.seed = 8;
    EXPECT_NE(*ep::apply_particle(px, w, h, p), *out);
    p.phase = 0.0f;
    const auto at0 = ep::apply_particle(px, w, h, p);
    p.phase = 1.0f;
    EXPECT_EQ(*ep::apply_particle(px, w, h, p), *at0);
    dump_particle_frame(m.effect_type, *out);
  }
}

// The resident arm renders the simulations on the GPU and gives the CPU-visible frame.
TEST(ParticleRenderer, ResidentArmMatchesTheDispatchedFrame) {
  auto ctx = testing::require_context();
  if (!ctx) return;
  const uint32_t w = 41, h = 29;
  const Bytes px = photo(w, h);
  for (const char* text :
       {R"({"effectType":"sand","density":0.8,"opacity":1})",
        R"({"effectType":"weather","weatherPattern":"rain","density":0.8,"seed":3})",
        R"({"effectType":"cymatic_sand","density":0.9,"cymaticPattern":"bessel_plate"})",
        R"({"effectType":"faraday_liquid","density":0.6})"}) {
    SCOPED_TRACE(text);
    const json::Value params = json::parse(text).value();
    effects::ResidentRequest req;
    req.effect_type = "particle";
    req.input = effects::resident_frame_of(
        std::make_shared<const LayerBuffer>(upload_layer_buffer(*ctx, px)), w, h);
    req.parameters = &params;
    const auto resident = effects::execute_effect_resident(req);
    ASSERT_TRUE(resident) << resident.error();
    ASSERT_EQ(resident->kind, effects::ResidentOutcomeKind::frame);
    const LayerBuffer* buffer = effects::layer_buffer_of(resident->frame);
    auto bytes = read_back_layer_buffer(*ctx, *buffer, buffer->size(), w, h);
    ASSERT_TRUE(bytes) << bytes.error();
    effects::DispatchRequest visible_req;
    visible_req.effect_type = "particle";
    visible_req.pixels = px;
    visible_req.width = w;
    visible_req.height = h;
    visible_req.parameters = &params;
    auto visible = effects::dispatch_effect(visible_req);
    ASSERT_TRUE(visible) << visible.error();
    EXPECT_EQ(*bytes, visible->pixels);
    EXPECT_NE(*bytes, px);
  }
}

TEST(ParticleRenderer, TrailsLaunchFromTheEmitter) {
  auto ctx = testing::require_context();
  if (!ctx) return;
  const uint32_t w = 160, h = 96;
  const Bytes px = photo(w, h);
  for (const char* pattern : {"comet", "spark_streaks", "neon_ribbons", "orbit_trails"}) {
    SCOPED_TRACE(pattern);
    effects::ParticleParameters p = mode_params({"trails", pattern});
    p.angle = 90.0f;
    p.speed = 0.2f;
    p.spread = 0.1f;
    p.centerX = 0.25f;
    const auto left = ep::apply_particle(px, w, h, p);
    p.centerX = 0.75f;
    const auto right = ep::apply_particle(px, w, h, p);
    ASSERT_TRUE(left && right);
    const double lx = changed_centroid_x(*left, px, w);
    const double rx = changed_centroid_x(*right, px, w);
    ASSERT_GE(lx, 0.0);
    ASSERT_GE(rx, 0.0);
    EXPECT_GT(rx - lx, 0.25 * w) << lx << " " << rx;
    dump_particle_frame(std::string("trails_") + pattern, *right);
  }
}

// Image-driven stipple maps are centred on the frame, whatever the centre says; the
// procedural map follows the centre.
TEST(ParticleRenderer, ImageDrivenStippleIgnoresTheCentre) {
  auto ctx = testing::require_context();
  if (!ctx) return;
  const uint32_t w = 64, h = 48;
  const Bytes px = photo(w, h);
  for (const char* source : {"source_luma", "procedural"}) {
    SCOPED_TRACE(source);
    effects::ParticleParameters p = mode_params({"stipple_fields", ""});
    p.colorMode = "white";
    p.stipplePattern = "radial_interference";
    p.fieldSource = source;
    p.centerX = 0.2f;
    const auto left = ep::apply_particle(px, w, h, p);
    p.centerX = 0.8f;
    const auto right = ep::apply_particle(px, w, h, p);
    ASSERT_TRUE(left && right);
    EXPECT_EQ(*left == *right, std::string_view(source) == "source_luma");
  }
}

// A magnetic filing drawn as a streak reaches along its field line several times as far as
// the same filing drawn as a soft disc, never beyond the streak footprint of radius x 12 + 1,
// and stays thin across it. One particle returned to its base near a corner, where the field
// of two distant poles runs along their axis: across the frame, then down it.
TEST(ParticleRenderer, FilingStreaksRunAlongTheFieldWithinTheirFootprint) {
  auto ctx = testing::require_context();
  if (!ctx) return;
  auto state = shared_particle_pipelines();
  ASSERT_TRUE(state) << state.error();
  const std::array<uint32_t, 256> palette{};
  constexpr float kSize = 2.0f;
  // The largest radius of a particle of this size (spread 0) and its streak footprint.
  constexpr float kFootprint = kSize * (0.65f + 0.25f) * 12.0f + 1.0f;
  struct Extent {
    int along = 0;   // the farthest covered pixel along the axis, + 1
    int across = 0;  // covered rows (or columns) across it
  };
  for (const bool down : {false, true}) {
    SCOPED_TRACE(down ? "down" : "across");
    const uint32_t w = down ? 12 : 96, h = down ? 96 : 12;
    const auto draw = [&](uint32_t shape) {
      ParticleParams p;
      p.width = w;
      p.height = h;
      p.mode = 10;
      p.particle_shape = shape;
      p.quality = 1;
      p.seed = 3;
      p.density = 1.0f;
      p.particle_size = kSize;
      p.opacity = 1.0f;
      p.coherence = 0.8f;
      p.reassembly = 1.0f;
      p.angle = down ? 90.0f : 0.0f;
      // Poles 88 px away along the axis through the particle's cell.
      p.center_x = down ? 1.85f : 90.0f;
      p.center_y = down ? 90.0f : 1.85f;
      const Bytes clear(size_t{w} * h * 4, 0);
      const auto out = gpu_particles(**state, *ctx, clear, p, palette);
      EXPECT_TRUE(out) << out.error();
      Extent e;
      int lo = INT32_MAX, hi = -1;
      for (uint32_t y = 0; out && y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
          if ((*out)[(size_t{y} * w + x) * 4 + 3] == 0) continue;
          const int along = int(down ? y : x), across = int(down ? x : y);
          e.along = std::max(e.along, along + 1);
          lo = std::min(lo, across);
          hi = std::max(hi, across);
        }
      }
      e.across = hi < 0 ? 0 : hi - lo + 1;
      return e;
    };
    const Extent streak = draw(6);
    const Extent disc = draw(2);
    ASSERT_GT(disc.along, 0);
    EXPECT_GE(streak.along, 8);
    EXPECT_GE(float(streak.along), 1.8f * float(disc.along));
    // The base lies within 2.5 px of the corner; the capsule's edge adds under a pixel.
    EXPECT_LE(float(streak.along), 2.5f + kFootprint + 1.0f);
    EXPECT_LE(streak.across, 5);
    EXPECT_LT(streak.across * 3, streak.along);
  }
}

TEST(ParticleRenderer, InstanceCounts) {
  struct Row {
    uint32_t mode, trail, quality, grid_w, grid_h;
    uint32_t want;
  };
  for (const Row& r : {Row{11, 0, 0, 9, 9, 1}, Row{9, 1, 0, 9, 9, 3}, Row{9, 1, 1, 9, 9, 3},
                       Row{9, 1, 2, 9, 9, 5}, Row{9, 1, 3, 9, 9, 5}, Row{9, 3, 2, 9, 9, 3},
                       Row{9, 0, 1, 4, 5, 40}, Row{7, 0, 1, 4, 5, 40}, Row{6, 0, 1, 4, 5, 40},
                       Row{1, 0, 1, 4, 5, 20}, Row{12, 0, 1, 4, 5, 20},
                       Row{6, 0, 1, 70000, 70000, UINT32_MAX}}) {
    ParticleParams p;
    p.mode = r.mode;
    p.trail_pattern = r.trail;
    p.quality = r.quality;
    p.raster_grid_width = r.grid_w;
    p.raster_grid_height = r.grid_h;
    EXPECT_EQ(particle_instance_count(p), r.want) << r.mode << " " << r.trail << " " << r.quality;
  }
  for (uint32_t mode = 1; mode <= 12; ++mode) {
    EXPECT_EQ(particle_mode_uses_field_program(mode),
              mode == 6 || mode == 10 || mode == 11 || mode == 12)
        << mode;
  }
}

TEST(ParticleRenderer, TargetReuseOpacityZeroAndBlendStyles) {
  auto ctx = testing::require_context();
  if (!ctx) return;
  std::string error;
  const ParticlePipelineState* state = ep::particle_pipelines(*ctx, &error);
  ASSERT_NE(state, nullptr) << error;
  // The renderer's objects are the pipeline registry's row "particle".
  auto registry = shared_gpu_pipelines();
  ASSERT_TRUE(registry) << registry.error();
  EXPECT_EQ((*registry)->particle.get(), state);
  const ep::GradientTable table{};
  const uint32_t w = 48, h = 40;
  const Bytes px = photo(w, h);
  effects::ParticleParameters p = mode_params({"sand", ""});
  p.colorMode = "warm";
  ParticleParams block = ep::particle_system_params(p, w, h);

  ASSERT_TRUE(gpu_particles(*state, *ctx, px, block, table));
  const uint64_t created = state->target->creations;
  ASSERT_TRUE(gpu_particles(*state, *ctx, px, block, table));
  EXPECT_EQ(state->target->creations, created);  // same size: the target is reused
  const Bytes small = photo(20, 10);
  const ParticleParams small_block = ep::particle_system_params(p, 20, 10);
  ASSERT_TRUE(gpu_particles(*state, *ctx, small, small_block, table));
  EXPECT_EQ(state->target->creations, created + 1);  // another size: recreated

  ParticleParams clear = block;
  clear.opacity = 0.0f;
  EXPECT_EQ(*gpu_particles(*state, *ctx, px, clear, table), px);

  // Adding particles over opaque white leaves it white.
  const Bytes white(size_t{w} * h * 4, 255);
  ParticleParams add = block;
  add.blend_style = 1;
  EXPECT_EQ(*gpu_particles(*state, *ctx, white, add, table), white);
  // Screen over opaque black is the particle colour scaled by coverage: the same as over.
  Bytes black(size_t{w} * h * 4, 0);
  for (size_t i = 3; i < black.size(); i += 4) black[i] = 255;
  ParticleParams screen = block;
  screen.blend_style = 2;
  ParticleParams over = block;
  over.blend_style = 0;
  const auto screened = gpu_particles(*state, *ctx, black, screen, table);
  const auto overed = gpu_particles(*state, *ctx, black, over, table);
  ASSERT_TRUE(screened && overed);
  EXPECT_NE(*screened, black);
  for (size_t i = 0; i < screened->size(); ++i) {
    ASSERT_NEAR((*screened)[i], (*overed)[i], 1) << "byte " << i;
  }

  // A transparent source takes the particles' coverage as its alpha; pixels no particle
  // reaches are copied unchanged.
  Bytes clearpx = px;
  for (size_t i = 3; i < clearpx.size(); i += 4) clearpx[i] = 0;
  const auto on_clear = gpu_particles(*state, *ctx, clearpx, block, table);
  ASSERT_TRUE(on_clear);
  size_t raised = 0, copied = 0;
  for (size_t i = 0; i < on_clear->size(); i += 4) {
    raised += (*on_clear)[i + 3] > 0 ? 1 : 0;
    copied += std::memcmp(&(*on_clear)[i], &clearpx[i], 4) == 0 ? 1 : 0;
  }
  EXPECT_GT(raised, 0u);
  EXPECT_GT(copied, 0u);

  // The liquid with density 0 has no coverage at all.
  effects::ParticleParameters liquid = mode_params({"faraday_liquid", ""});
  ParticleParams dry = ep::particle_system_params(liquid, w, h);
  dry.density = 0.0f;
  EXPECT_EQ(*gpu_particles(*state, *ctx, px, dry, table), px);

  EXPECT_TRUE(gpu_particles(*state, *ctx, {}, ParticleParams{}, table)->empty());
  ParticleParams sized;
  sized.width = 2;
  sized.height = 2;
  EXPECT_EQ(gpu_particles(*state, *ctx, Bytes(3), sized, table).error(),
            "gpu_particles: input 3 bytes does not match 2x2 RGBA");
}

// With GPU pass timing on, the render pass is timed under the renderer's label.
TEST(ParticleRenderer, RenderPassIsTimedWhenTimingIsOn) {
  auto outcome = testing::init_timed_gpu_context();
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  const GpuContext& ctx = **outcome;
  ASSERT_TRUE(ctx.gpu_timing);
  auto state = build_particle_pipelines(ctx);
  ASSERT_TRUE(state) << state.error();
  const uint32_t w = 32, h = 24;
  const Bytes px = photo(w, h);
  effects::ParticleParameters p = mode_params({"embers", ""});
  testing::LogCapture log;
  const ep::GradientTable table{};
  ASSERT_TRUE(gpu_particles(*state, ctx, px, ep::particle_system_params(p, w, h), table));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (pending_timing_readbacks.load() > 0 && std::chrono::steady_clock::now() < until) {
    wgpu::api().InstanceProcessEvents(ctx.instance.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  auto events = log.with_message("gpu pass timing");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].field("pipeline"), "quorvane.gpu.particle.raster");
  EXPECT_EQ(events[0].field("pass"), "quorvane.gpu.particle.raster.pass");
}

}  // namespace
}  // namespace quorvane::gpu
