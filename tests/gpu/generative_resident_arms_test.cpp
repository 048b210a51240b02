// The resident arms of the generative effects through execute_effect_resident, against the
// CPU-visible dispatch of the same effects (which runs the same GPU programs).
#include <gtest/gtest.h>

#include "core_test_frames.h"
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/resident_dispatch.h"
#include "json/record.h"

namespace quorvane::gpu {
namespace {

using testing::ramp_frame;

// `resident_bytes` is filled only when the call succeeds with a frame and the read-back works. In
// every other case it stays empty, so a test must look at `resident` first and then at the byte
// count.
struct ResidentRun {
  effects::ResidentResult resident;
  std::vector<uint8_t> resident_bytes;
};

// Uploads the frame, runs the effect on that buffer and copies the result back to the CPU. The
// request holds only a pointer to `params`, which the caller's reference keeps alive for the whole
// call.
ResidentRun run_resident(const GpuContext& ctx, const char* type, const json::Value& params,
                 const std::vector<uint8_t>& frame, uint32_t w, uint32_t h) {
  effects::ResidentRequest req;
  req.effect_type = type;
  req.input = effects::resident_frame_of(
      std::make_shared<const LayerBuffer>(upload_layer_buffer(ctx, frame)), w, h);
  req.parameters = &params;
  ResidentRun run{effects::execute_effect_resident(req), {}};
  // The result is tested before it is dereferenced, because a failed one has no outcome to read.
  // Outcomes other than a frame skip the read-back.
  if (run.resident && run.resident->kind == effects::ResidentOutcomeKind::frame) {
    const LayerBuffer* b = effects::layer_buffer_of(run.resident->frame);
    // A failed read-back is not reported here. It leaves the bytes empty, and the size check in
    // the frame comparison then fails.
    if (auto bytes = read_back_layer_buffer(ctx, *b, b->size(), w, h)) run.resident_bytes = *bytes;
  }
  return run;
}

TEST(GenerativeResidentArms, ResidentFramesMatchTheDispatchedOnes) {
  auto ctx = testing::require_context();
  ASSERT_TRUE(ctx);
  // Both sides are odd primes, so no block or tile larger than one pixel divides the frame evenly
  // and the programs also meet cut-off edges.
  const uint32_t w = 37, h = 23;
  const auto frame = ramp_frame(w, h);
  // Each entry must produce a frame that differs from the ramp, or the last check in the loop
  // fails. Reaction diffusion therefore sets `useGpu`, since without it the outcome is
  // `not_resident`.
  const std::pair<const char*, const char*> cases[] = {
      {"morphogenesis", R"({"spacing":6,"spacingUnit":"px","sourceInfluence":0.5})"},
      {"morphogenesis", R"({"pattern":"contours","outputMode":"tint","foregroundColor":"#3050ff"})"},
      {"generative", R"({"mode":"procedural","preset":"radialRings"})"},
      {"generative", R"({"mode":"procedural","preset":"custom","exprR":"x","exprG":"r*y","exprB":"0.5"})"},
      {"generative", R"({"mode":"generative","patternType":"worley"})"},
      {"generative", R"({"patternType":"checker"})"},
      {"modulation", R"({})"},
      {"fft_eq", R"({"preset":"vintage"})"},
      {"reaction_fusion", R"({})"},
      {"reaction_diffusion", R"({"useGpu":true,"iterations":40})"},
  };
  for (const auto& [type, text] : cases) {
    SCOPED_TRACE(std::string(type) + " " + text);
    const json::Value params = json::parse(text).value();
    const ResidentRun run = run_resident(*ctx, type, params, frame, w, h);
    // An assert in the test body ends the whole test, so the cases after a failing one do not run.
    ASSERT_TRUE(run.resident) << run.resident.error();
    ASSERT_EQ(run.resident->kind, effects::ResidentOutcomeKind::frame);
    ASSERT_EQ(run.resident_bytes.size(), frame.size());
    effects::DispatchRequest cpu_req;
    cpu_req.effect_type = type;
    cpu_req.pixels = frame;
    cpu_req.width = w;
    cpu_req.height = h;
    cpu_req.parameters = &params;
    auto visible = effects::dispatch_effect(cpu_req);
    ASSERT_TRUE(visible) << visible.error();
    EXPECT_EQ(run.resident_bytes, visible->pixels);
    // Two paths that both handed the input back would pass the equality above; this check rules
    // that out.
    EXPECT_NE(run.resident_bytes, frame);
  }
}

// The identity equaliser hands the input back; reaction diffusion without `useGpu` falls
// back to the CPU-visible path; a record that does not read fails with the resident wording.
TEST(GenerativeResidentArms, UnchangedFallbackAndMessages) {
  auto ctx = testing::require_context();
  ASSERT_TRUE(ctx);
  const uint32_t w = 16, h = 8;
  const auto frame = ramp_frame(w, h);
  const auto outcome = [&](const char* type, const char* text) {
    const json::Value params = json::parse(text).value();
    return run_resident(*ctx, type, params, frame, w, h).resident;
  };
  auto flat = outcome("fft_eq", R"({"preset":"flat"})");
  ASSERT_TRUE(flat) << flat.error();
  EXPECT_EQ(flat->kind, effects::ResidentOutcomeKind::unchanged);
  auto cpu_rd = outcome("reaction_diffusion", R"({"useGpu":false})");
  ASSERT_TRUE(cpu_rd) << cpu_rd.error();
  // Declining is a successful result with its own kind, not an error, which is why the assert
  // above expects success.
  EXPECT_EQ(cpu_rd->kind, effects::ResidentOutcomeKind::not_resident);
  // The wording does not always follow the effect type: `reaction_fusion` reports Flow and
  // `generative` reports texture. Only the start is compared, so the detail after it may vary.
  const std::pair<const char*, const char*> bad[] = {
      {"reaction_diffusion", "Invalid reaction-diffusion parameters: "},
      {"reaction_fusion", "Invalid Flow parameters: "},
      {"morphogenesis", "Invalid morphogenesis parameters: "},
      {"modulation", "Invalid modulation parameters: "},
      {"fft_eq", "Invalid FFT EQ parameters: "},
      {"generative", "Invalid texture parameters: "},
  };
  for (const auto& [type, prefix] : bad) {
    // The text `7` is valid JSON, so parsing succeeds, but it is a number and not an object. The
    // failure thus comes from reading the parameters.
    auto out = outcome(type, "7");
    ASSERT_FALSE(out) << type;
    EXPECT_TRUE(out.error().starts_with(prefix)) << out.error();
  }
}

}  // namespace
}  // namespace quorvane::gpu
