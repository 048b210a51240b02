// GPU-resident frames of the dispatch (a gpu::LayerBuffer in a ResidentFrame): uploads,
// reuse and readback; skipped when the machine has no GPU context.
#include <gtest/gtest.h>

#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/resident_support.h"
#include "effects/runtime/module_frame.h"

namespace quorvane::effects {
namespace {

class ResidentLayerBuffer : public ::testing::Test {
protected:
  void SetUp() override {
    auto outcome = gpu::shared_gpu_context();
    if (!outcome) GTEST_SKIP() << "no GPU context on this machine: " << outcome.error();
    context = *outcome;
  }
  std::shared_ptr<const gpu::GpuContext> context;
};

TEST_F(ResidentLayerBuffer, FramesUploadAndReadBack) {
  // A CPU frame is uploaded once; a GPU-resident frame keeps its own buffer; reading it
  // back gives the bytes again, which is what the sparkle arm places highlights by.
  const uint32_t w = 6, h = 4;
  auto filled = std::make_shared<std::vector<uint8_t>>(w * h * 4);
  for (size_t i = 0; i < filled->size(); ++i) (*filled)[i] = static_cast<uint8_t>(i);
  const std::shared_ptr<const std::vector<uint8_t>> bytes = filled;
  const ResidentFrame cpu{w, h, bytes, nullptr};
  const GpuHandles handles{context, nullptr};
  auto buffer = ensure_gpu_resident_frame(cpu, handles);
  ASSERT_TRUE(buffer) << buffer.error();
  const ResidentFrame gpu{w, h, nullptr, *buffer};
  auto same = ensure_gpu_resident_frame(gpu, handles);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, *buffer);
  EXPECT_FALSE(ensure_gpu_resident_frame(ResidentFrame{w, h, nullptr, nullptr}, handles));
  // The editor's resident executor makes its inputs resident this way.
  EXPECT_EQ(default_resident_services().ensure_gpu_resident, &ensure_gpu_resident_frame);

  SparkleParameters p;
  p.placement = "highlights";
  p.density = 1000000;  // one sparkle a pixel
  auto fetched = sparkle_highlight_bytes(
      p, w, h, gpu, [&](const ResidentFrame& f) { return ensure_cpu_bytes(f, *context); });
  ASSERT_TRUE(fetched && *fetched) << (fetched ? "none" : fetched.error());
  EXPECT_EQ(***fetched, *bytes);
  EXPECT_EQ(ensure_cpu_bytes(cpu, *context).value(), bytes);  // no copy for CPU frames
}

TEST_F(ResidentLayerBuffer, FailedReadbackGivesZerosToAPreviewAndTheErrorToAnExport) {
  // A buffer too short for its frame cannot be read back.
  const auto short_bytes = std::make_shared<const std::vector<uint8_t>>(4 * 4 * 4, uint8_t{9});
  auto buffer = ensure_gpu_resident_frame(ResidentFrame{4, 4, short_bytes, nullptr},
                                          GpuHandles{context, nullptr});
  ASSERT_TRUE(buffer) << buffer.error();
  const ResidentFrame tall{4, 8, nullptr, *buffer};

  {
    runtime::RenderGenerationScope preview(7, false);
    auto zeros = ensure_cpu_bytes(tall, *context);
    ASSERT_TRUE(zeros) << zeros.error();
    EXPECT_EQ(**zeros, std::vector<uint8_t>(4 * 8 * 4, 0));
  }
  runtime::RenderGenerationScope export_render(8, true);
  auto refused = ensure_cpu_bytes(tall, *context);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("too small"), std::string::npos) << refused.error();
}

}  // namespace
}  // namespace quorvane::effects
