// Passes whose failed readback gives a preview a stand-in result (the unblurred field, a
// uniform flow field) give the readback error while the thread renders for an export, so
// that no stand-in ends up in an exported frame. The readbacks fail because the device counts
// as lost.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core_test_frames.h"
#include "gpu/blur/blur_passes.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu/pixel_sort/field_segments_gpu.h"
#include "gpu_test_support.h"

namespace quorvane::gpu {
namespace {

using namespace testing;

// The pass on a lost device: a value (the preview's stand-in) or the error text.
using LostDevicePass = std::function<std::expected<size_t, std::string>(const CoreGpu&)>;

struct StandInCase {
  const char* name;
  LostDevicePass run;
};

std::expected<size_t, std::string> blur_on_lost_device(const CoreGpu& g) {
  const std::vector<float> field(5 * 4, 0.25f);
  const std::vector<float> weights(3, 1.0f / 3.0f);
  auto out = run_scalar_blur(*g.ctx, g.core->scalar_blur, 5, 4, 1, 0, field, weights);
  if (!out) return std::unexpected(out.error());
  return out->size();
}

std::expected<size_t, std::string> perlin_on_lost_device(const CoreGpu&) {
  auto out = gpu_perlin_field(9, 7, 3, 5, 4.0f);
  if (!out) return std::unexpected(out.error());
  return out->size();
}

const StandInCase kStandInCases[] = {
    {"scalar blur (unblurred field in a preview)", blur_on_lost_device},
    {"Perlin flow field (uniform field in a preview)", perlin_on_lost_device},
};

std::expected<size_t, std::string> run_lost(const StandInCase& c, const CoreGpu& g, FrameUse use) {
  const FrameUse previous = set_thread_frame_use(use);
  gpu_device_lost.store(true);
  auto out = c.run(g);
  gpu_device_lost.store(false);
  set_thread_frame_use(previous);
  return out;
}

TEST(ExportReadbackFallbacks, AnExportGetsTheErrorWhereAPreviewGetsAStandIn) {
  auto g = require_gpu();
  ASSERT_TRUE(g);
  for (const StandInCase& c : kStandInCases) {
    SCOPED_TRACE(c.name);
    auto preview = run_lost(c, g, FrameUse::preview);
    EXPECT_TRUE(preview.has_value()) << preview.error();
    auto exported = run_lost(c, g, FrameUse::export_frame);
    if (exported.has_value()) {
      ADD_FAILURE() << "a stand-in was given to an export";
      continue;
    }
    EXPECT_NE(exported.error().find("readback"), std::string::npos) << exported.error();
    EXPECT_EQ(thread_frame_use(), FrameUse::preview);
  }
}

}  // namespace
}  // namespace quorvane::gpu
