// The GPU modulated diffuse pass writes every pixel of a large frame: a pixel that no
// sheared line reaches would keep the zeroed output buffer and turn transparent black.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core_test_frames.h"
#include "effects/dither/dither_gpu.h"
#include "effects/dither/dither_parameters.h"

namespace quorvane::gpu {
namespace {

using effects::DitherParameters;
using namespace testing;

// Flat grey 100 over opaque alpha comes back as 0 or 255 with alpha 255 on every pixel
// the pass writes. The sizes and angles are ones where the column times the slope ends
// just below one half, which a float sum with the line index used to round away, and a
// frame one pixel high marched in columns: 4194305 lines, more than one dispatch row of
// 65535 groups of 64 holds.
TEST(ModulatedDiffuseLines, EveryPixelOfALargeFrameIsWritten) {
  ASSERT_TRUE(require_context());
  const struct {
    uint32_t w, h;
    float angle;
  } cases[] = {{1440, 1440, 200}, {1080, 1920, 250}, {4194305, 1, 90}};
  for (const auto& c : cases) {
    std::vector<uint8_t> px(static_cast<size_t>(c.w) * c.h * 4, 100);
    for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;
    DitherParameters p;
    p.method = "modulated_diffuse";
    p.channels = "mono";
    p.diffuseAngle = c.angle;
    auto out = effects::gpu_modulated_diffuse_frame(px, c.w, c.h, p);
    ASSERT_TRUE(out) << out.error();
    ASSERT_EQ(out->size(), px.size());
    size_t unwritten = 0;
    for (size_t i = 0; i < out->size(); i += 4) {
      const uint8_t v = (*out)[i];
      unwritten += (v != 0 && v != 255) || (*out)[i + 3] != 255 ? 1 : 0;
    }
    EXPECT_EQ(unwritten, 0u) << c.w << "x" << c.h << " at " << c.angle;
  }
}

}  // namespace
}  // namespace quorvane::gpu
