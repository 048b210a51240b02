// The triangulation GPU pass against the CPU rendering, on the software Vulkan driver.
#include "gpu/triangulation/triangulation_pass.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "effects/triangulation/triangulation.h"
#include "gpu/context/gpu_context.h"

namespace {

using namespace quorvane;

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
      EXPECT_LT(far, cpu->size() / 100) << style << " " << lines;
    }
  }
}

}  // namespace
