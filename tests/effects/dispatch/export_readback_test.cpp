// A GPU readback that fails while the thread renders for an export: the effect reports the
// failure (or runs its CPU path) instead of answering the black frame or the unprocessed input
// that a preview falls back to. The readbacks fail here because the device counts as lost;
// skipped when the machine has no GPU context.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/runtime/module_frame.h"
#include "effects/runtime/per_pixel_gpu.h"
#include "gpu/context/gpu_context.h"
#include "gpu/layer/layer_buffer.h"
#include "json/value.h"

namespace quorvane::effects {
namespace {

constexpr uint32_t kExportW = 24;
constexpr uint32_t kExportH = 16;
// Far above the generations other tests of this binary cancel or supersede.
constexpr uint64_t kExportGeneration = uint64_t{1} << 40;

std::vector<uint8_t> export_readback_frame() {
  std::vector<uint8_t> f(kExportW * kExportH * 4);
  for (uint32_t y = 0; y < kExportH; ++y) {
    for (uint32_t x = 0; x < kExportW; ++x) {
      uint8_t* p = &f[(y * kExportW + x) * 4];
      p[0] = static_cast<uint8_t>(x * 10);
      p[1] = static_cast<uint8_t>(40 + y * 12);
      p[2] = static_cast<uint8_t>(200 - x * 5);
      p[3] = 255;
    }
  }
  return f;
}

struct ExportReadbackCase {
  const char* name;
  const char* type;
  const char* parameters;
  // True when the effect has a CPU path, which an export then takes: the result is drawn, not
  // the input.
  bool cpu_path;
};

const ExportReadbackCase kExportReadbackCases[] = {
    {"glow (zero frame in a preview)", "surface", R"({"effectType":"glow"})", false},
    {"lens flare (zero frame in a preview)", "surface", R"({"effectType":"lens_flare"})", false},
    {"mosaic (zero frame in a preview)", "texture", R"({"effectType":"mosaic"})", false},
    {"refraction (input in a preview)", "distortion", R"({"effectType":"refraction"})", false},
    {"modulation (input in a preview)", "modulation", "{}", false},
    {"16-bit grid (per-pixel program only)", "texture", R"({"effectType":"sixteen_bit_grid"})",
     false},
    {"bit crush (per-pixel program, CPU twin)", "data_corruption",
     R"({"effectType":"bit_crush","redBits":2,"greenBits":2,"blueBits":2})", true},
};

class ExportReadback : public ::testing::Test {
protected:
  void SetUp() override {
    auto outcome = gpu::shared_gpu_context();
    if (!outcome) GTEST_SKIP() << "no GPU context on this machine: " << outcome.error();
    runtime::install_gpu_per_pixel_pass();
  }
  void TearDown() override {
    gpu::gpu_device_lost.store(false);
    runtime::install_per_pixel_gpu(nullptr);
  }

  static std::expected<CpuFrame, std::string> run(const ExportReadbackCase& c,
                                                  const std::vector<uint8_t>& frame,
                                                  bool export_render) {
    const auto params = json::parse(c.parameters);
    EXPECT_TRUE(params.has_value()) << c.parameters;
    DispatchRequest r;
    r.effect_type = c.type;
    r.pixels = frame;
    r.width = kExportW;
    r.height = kExportH;
    r.canvas_width = kExportW;
    r.canvas_height = kExportH;
    r.parameters = &*params;
    runtime::RenderGenerationScope render(kExportGeneration + (export_render ? 1 : 0),
                                          export_render);
    gpu::gpu_device_lost.store(true);
    auto out = dispatch_effect(r);
    gpu::gpu_device_lost.store(false);
    return out;
  }
};

TEST_F(ExportReadback, AFailedReadbackNeverExportsABlackOrUnprocessedFrame) {
  const std::vector<uint8_t> frame = export_readback_frame();
  for (const ExportReadbackCase& c : kExportReadbackCases) {
    SCOPED_TRACE(c.name);
    // The preview keeps its fallback frame.
    auto preview = run(c, frame, false);
    EXPECT_TRUE(preview.has_value()) << preview.error();

    auto exported = run(c, frame, true);
    if (c.cpu_path) {
      if (!exported.has_value()) {
        ADD_FAILURE() << exported.error();
        continue;
      }
      EXPECT_FALSE(exported->pixels == frame) << "the unprocessed input was exported";
      EXPECT_FALSE(exported->pixels == std::vector<uint8_t>(frame.size(), 0))
          << "a zero frame was exported";
    } else {
      if (exported.has_value()) {
        ADD_FAILURE() << "a fallback frame was exported as the result";
        continue;
      }
      EXPECT_NE(exported.error().find("readback"), std::string::npos) << exported.error();
    }
  }
}

// The scope puts back the use it replaced: a preview render inside an export render falls
// back, and the export's readbacks end with it.
TEST_F(ExportReadback, TheExportUseEndsWithItsRender) {
  EXPECT_EQ(gpu::thread_frame_use(), gpu::FrameUse::preview);
  {
    runtime::RenderGenerationScope outer(kExportGeneration + 10, true);
    EXPECT_EQ(gpu::thread_frame_use(), gpu::FrameUse::export_frame);
    {
      runtime::RenderGenerationScope inner(kExportGeneration + 11, false);
      EXPECT_EQ(gpu::thread_frame_use(), gpu::FrameUse::preview);
    }
    EXPECT_EQ(gpu::thread_frame_use(), gpu::FrameUse::export_frame);
  }
  EXPECT_EQ(gpu::thread_frame_use(), gpu::FrameUse::preview);
}

}  // namespace
}  // namespace quorvane::effects
