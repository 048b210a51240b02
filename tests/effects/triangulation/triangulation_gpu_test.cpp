// The triangulation GPU pass against the CPU rendering, on the software Vulkan driver.
#include "gpu/triangulation/triangulation_pass.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/triangulation/triangulation.h"
#include "json/record.h"
#include "gpu/context/gpu_context.h"

namespace {

using namespace quorvane;

// Renders one noise frame both ways for each pairing of style and edge lines. The fixed generator
// seed keeps the frame the same from run to run, and its alpha is noise too, so all four channels
// are compared.
TEST(TriangulationGpu, PassMatchesTheCpuRendering) {
  if (!gpu::gpu_context_available()) GTEST_SKIP() << "no GPU on this machine";
  const uint32_t w = 96, h = 64;
  std::mt19937 gen(5);
  std::vector<uint8_t> src(w * h * 4);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(gen());
  const auto context = *gpu::shared_gpu_context();
  for (const char* style : {"flat", "pyramid"}) {
    for (bool lines : {false, true}) {
      effects::TriangulationParameters p;
      p.pointCount = 60;
      p.style = style;
      p.edgeLines = lines;
      const auto cpu = effects::apply_triangulation(src, w, h, p);
      // The job is built from the parameters and the size alone. The pixels reach the GPU pass
      // through the uploaded buffer.
      const auto job = effects::prepare_triangulation_gpu(p, w, h);
      ASSERT_TRUE(job.has_value());
      const auto out = gpu::encode_triangulation(job->params, job->triangles, gpu::upload_layer_buffer(*context, src));
      ASSERT_TRUE(out.has_value()) << out.error();
      const auto bytes = gpu::download_layer_buffer(*context, *out, w * h * 4, w, h);
      ASSERT_TRUE(bytes.has_value());
      // Single precision on the GPU: pixel centres on an edge may fall to the neighbouring
      // triangle, and shading may round a step apart.
      size_t far = 0;
      for (size_t i = 0; i < cpu->size(); ++i) far += std::abs(int((*cpu)[i]) - int((*bytes)[i])) > 2;
      // The count is in bytes, not pixels: 96 * 64 * 4 = 24576 bytes, so fewer than 245 may differ
      // by more than 2.
      EXPECT_LT(far, cpu->size() / 100) << style << " " << lines;
    }
  }
}

}  // namespace

namespace {

// Declining is a successful outcome of another kind than frame, so the loop first requires a value
// and then looks at its kind. Unreadable parameters are the case that gives an error.
TEST(TriangulationGpu, ResidentArmRendersOrDeclines) {
  if (!gpu::gpu_context_available()) GTEST_SKIP() << "no GPU on this machine";
  const uint32_t w = 48, h = 32;
  std::vector<uint8_t> src(w * h * 4, 0);
  // The product wraps at 256, so byte 37 holds 259 - 256 = 3. This fills the frame with varied
  // values without a random generator.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7);
  const auto context = *gpu::shared_gpu_context();
  auto input = std::make_shared<const gpu::LayerBuffer>(gpu::upload_layer_buffer(*context, src));
  const effects::ResidentFrame frame = effects::resident_frame_of(input, w, h);
  effects::ResidentRequest request;
  request.effect_type = "filter";
  request.input = frame;
  const effects::GpuHandles handles{context, nullptr};
  // The same buffer is handed over twice, inside the request's input frame and as a separate
  // argument of the call, so the two must stay in step.
  const std::shared_ptr<const void> buffer = frame.buffer;
  // The flag says whether a GPU frame is expected. The second case is one point above the limit of
  // 5000, and the third is refused for its distribution although its point count is the default.
  for (auto [text, resident] : {std::pair{R"({"effectType":"triangulation","pointCount":40})", true},
                                std::pair{R"({"effectType":"triangulation","pointCount":5001})", false},
                                std::pair{R"({"effectType":"triangulation","distribution":"edge_biased"})", false}}) {
    const auto params = json::parse(text);
    ASSERT_TRUE(params.has_value());
    const effects::ResidentArmCall call{request, *params, "triangulation", nullptr, handles, buffer, nullptr};
    const auto out = effects::run_triangulation_resident_arm(call);
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(out->kind == effects::ResidentOutcomeKind::frame, resident) << text;
  }
  // The text is valid JSON, so parsing succeeds and the failure comes from reading the parameters.
  // The check covers the prefix and leaves the detail after it open.
  const auto bad = json::parse(R"({"pointCount":"many"})");
  const effects::ResidentArmCall call{request, *bad, "triangulation", nullptr, handles, buffer, nullptr};
  EXPECT_TRUE(effects::run_triangulation_resident_arm(call).error().starts_with("Invalid triangulation parameters: "));
}

}  // namespace
