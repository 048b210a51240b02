// The airbrush chain on the GPU against the CPU kernels of the effect (luminance and edge
// masks, softened copy, glow levels and composite), and its resident arm against the
// CPU-visible dispatch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "core_test_frames.h"
#include "effects/airbrush/airbrush.h"
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/shatter/tess_test_frame.h"
#include "json/record.h"

namespace quorvane::gpu {
namespace {

namespace fx = effects;

// Returns the largest absolute byte difference between the two frames, so a caller can set its own
// tolerance. A size mismatch is recorded as a failure, but the loop stops at the shorter frame and
// a number still comes back.
int worst_channel(const Bytes& a, const Bytes& b) {
  EXPECT_EQ(a.size(), b.size());
  int worst = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  }
  return worst;
}

TEST(AirbrushTwin, GpuChainFollowsTheCpuKernels) {
  auto ctx = testing::require_context();
  ASSERT_TRUE(ctx);
  const uint32_t w = 96, h = 64;
  const Bytes px = fx::testing::tess_test_frame(w, h);
  struct Case {
    const char* what;
    std::function<void(fx::AirbrushParameters&)> edit;
  };
  // Builds an edit for a glow radius in pixels. The inner lambda takes g by value because the case
  // table keeps it after this call has returned. Glow strength and threshold are fixed, so cases
  // built only from this differ in the radius alone.
  const auto px_glow = [](float g) {
    return [g](fx::AirbrushParameters& p) {
      p.airbrushGlowRadius = g;
      p.airbrushGlowRadiusUnit = "px";
      p.airbrushGlowThreshold = 0.3f;
      p.airbrushGlow = 1.0f;
    };
  };
  // Each edit is applied to default parameters, so an entry names only what it changes. The radii
  // 23.4, 24 and 30 px sit close together to cover both sides of the change in glow levels.
  const Case cases[] = {
      {"defaults", [](fx::AirbrushParameters&) {}},
      {"radius 5 px, glow 23.4 px (one level)", [&](fx::AirbrushParameters& p) {
         // px_glow is captured by reference here, so it has to stay alive as long as the table
         // does.
         px_glow(23.4f)(p);
         p.airbrushRadius = 5;
         p.airbrushRadiusUnit = "px";
       }},
      {"glow 24 px (two levels half and half)", px_glow(24.0f)},
      {"glow 30 px (factor 2)", px_glow(30.0f)},
      {"radius 0, cloudy tinted glow, clarity, seed", [](fx::AirbrushParameters& p) {
         p.airbrushRadius = 0;
         p.airbrushGlowCloudNoise = 1;
         p.airbrushGlowTint = "#ff8040";
         p.airbrushClarity = -0.6f;
         p.airbrushSeed = 77;
         p.airbrushSpray = 1;
       }},
      {"radius above 64 px, no glow", [](fx::AirbrushParameters& p) {
         p.airbrushRadius = 90;
         p.airbrushRadiusUnit = "px";
         // With the glow at 0, a mismatch in this case points at the other stages.
         p.airbrushGlow = 0;
         p.airbrushDetail = 1;
         p.airbrushEdgeHighlights = 1;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh parameters for each case keep one edit from leaking into the next.
    fx::AirbrushParameters p;
    c.edit(p);
    auto cpu = fx::apply_airbrush_cpu(px, w, h, p);
    ASSERT_TRUE(cpu) << cpu.error();
    const LayerBuffer in = upload_layer_buffer(*ctx, px);
    auto out = fx::encode_airbrush(*ctx, in, w, h, p);
    ASSERT_TRUE(out) << out.error();
    auto gpu = read_back_layer_buffer(*ctx, *out, out->size(), w, h);
    ASSERT_TRUE(gpu) << gpu.error();
    // Colours may differ by one byte step between the two float implementations, while the alpha
    // check below allows no difference from the source.
    EXPECT_LE(worst_channel(*gpu, *cpu), 1);
    for (size_t i = 3; i < px.size(); i += 4) ASSERT_EQ((*gpu)[i], px[i]);
    // Two chains that both returned their input would agree with each other, so the result must
    // also differ from the source.
    EXPECT_NE(*gpu, px);
  }
}

TEST(AirbrushTwin, ResidentArmMatchesTheDispatchedEffect) {
  auto ctx = testing::require_context();
  ASSERT_TRUE(ctx);
  const uint32_t w = 40, h = 30;
  const Bytes frame = fx::testing::tess_test_frame(w, h);
  // Both requests point at this value instead of owning a copy, so it must outlive them.
  const json::Value params =
      json::parse(R"({"effectType":"airbrush","airbrushSpray":0.4,"airbrushSeed":9})").value();
  auto input = std::make_shared<const LayerBuffer>(upload_layer_buffer(*ctx, frame));
  fx::ResidentRequest req;
  req.effect_type = "filter";
  req.input = fx::resident_frame_of(input, w, h);
  req.parameters = &params;
  auto out = fx::execute_effect_resident(req);
  ASSERT_TRUE(out) << out.error();
  // A successful result can also carry the not_resident kind, so the kind is checked before the
  // frame is used.
  ASSERT_EQ(out->kind, fx::ResidentOutcomeKind::frame);
  const LayerBuffer* b = fx::layer_buffer_of(out->frame);
  ASSERT_NE(b, nullptr);
  auto resident = read_back_layer_buffer(*ctx, *b, b->size(), w, h);
  ASSERT_TRUE(resident) << resident.error();
  fx::DispatchRequest cpu_req;
  cpu_req.effect_type = "filter";
  cpu_req.pixels = frame;
  cpu_req.width = w;
  cpu_req.height = h;
  cpu_req.parameters = &params;
  auto visible = fx::dispatch_effect(cpu_req);
  ASSERT_TRUE(visible) << visible.error();
  // Both take the same GPU chain.
  EXPECT_EQ(*resident, visible->pixels);

  // Only as a filter sub-kind; a bad record is the effect's error.
  req.effect_type = "airbrush";
  // Declining is not a failure: the call still succeeds, and the outcome's kind says that no
  // resident frame was made.
  auto other = fx::execute_effect_resident(req);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->kind, fx::ResidentOutcomeKind::not_resident);
  req.effect_type = "filter";
  // The seed is a string where a number is expected, so the request gets as far as the parameter
  // reader and comes back as an error instead of a declined outcome.
  const json::Value bad = json::parse(R"({"effectType":"airbrush","airbrushSeed":"x"})").value();
  req.parameters = &bad;
  auto err = fx::execute_effect_resident(req);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error(), "Invalid airbrush parameters: expected numeric value");
}

}  // namespace
}  // namespace quorvane::gpu
