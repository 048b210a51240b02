// The Perlin flow field, the sorting, per-pixel, material and FFT rows of the pipeline table and the rows of
// programs once built on first use: created in the table's order by the one registry build, and reached by
// their passes through the shared registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/bokeh/depth_bokeh.h"
#include "gpu/core_pipelines/core_pipelines.h"
#include "gpu/fft/fft_eq_pass.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu/layer/pass_support.h"
#include "gpu/optics/enhanced_chromatic.h"
#include "gpu/optics/lens_flare.h"
#include "gpu/optics/optics_glow.h"
#include "gpu/per_pixel/per_pixel_kernel.h"
#include "gpu/pipeline_registry.h"
#include "gpu/press/halftone_pass.h"
#include "gpu/press/risograph_pass.h"
#include "gpu/resize/triangle_resize.h"
#include "gpu/toon/enhanced_toon_pass.h"
#include "gpu_test_support.h"

namespace quorvane::gpu {
namespace {

constexpr std::string_view kRows[] = {
    "perlin_field",
    "perlin_texture",
    "segmented_sort",
    "pixel_sort_iterative",
    "pixel_sort_antialias",
    "pixel_sort_keygen",
    "pixel_sort_segmented_kv",
    "pixel_sort_field_eval",
    "pixel_sort_field_eval_image",
    "pixel_sort_field_eval_segments",
    "pixel_sort_field_eval_segments_image",
    "per_pixel",
    "enhanced_chromatic",
    "enhanced_height_material",
    "material_transmission",
    "enhanced_toon",
    "temporal_effects",
    "temporal_history_effects",
    "fft_eq",
    "fft_eq.triangle_resize",
};

// Rows of the other tables that this file checks, each list in its table's order.
constexpr std::string_view kPrintRows[] = {"halftone", "risograph", "gradient_map"};
constexpr std::string_view kBlurRows[] = {"depth_bokeh", "dir_gather"};
// The sorting to FFT rows sit between the last resize row and the stylise rows.
constexpr std::string_view kAroundRows[] = {"resize.cell", "scalar_resize", "segmented_sort", "fft_eq.triangle_resize", "depth_bokeh"};
constexpr std::string_view kLightRows[] = {"lens_flare", "liquify", "pixel_stretch", "optics_glow"};
constexpr std::string_view kResizeRows[] = {"triangle_resize", "bloom_mosh", "fft_eq.triangle_resize"};

size_t row_index(std::string_view key) {
  const auto table = effect_group_table();
  const auto at = std::find_if(table.begin(), table.end(), [&](const EffectGroupRow& r) { return r.key == key; });
  EXPECT_NE(at, table.end()) << key;
  return static_cast<size_t>(at - table.begin());
}

TEST(PipelineTableRows, RowsComeInTheTablesOrderAndAreAllCreated) {
  for (std::span<const std::string_view> rows :
       {std::span<const std::string_view>(kRows), std::span<const std::string_view>(kPrintRows),
        std::span<const std::string_view>(kBlurRows), std::span<const std::string_view>(kLightRows),
        std::span<const std::string_view>(kResizeRows), std::span<const std::string_view>(kAroundRows)}) {
    for (size_t i = 1; i < rows.size(); ++i) {
      EXPECT_LT(row_index(rows[i - 1]), row_index(rows[i])) << rows[i] << " comes before " << rows[i - 1];
    }
  }
  if (!gpu_context_available()) GTEST_SKIP() << "no GPU on this machine";
  auto registry = shared_gpu_pipelines();
  ASSERT_TRUE(registry) << registry.error();
  for (std::string_view key : kRows) EXPECT_EQ((*registry)->group_error(key), "") << key;
  for (std::string_view key : {"perlin_field", "segmented_sort", "pixel_sort_iterative", "pixel_sort_antialias",
                               "pixel_sort_keygen", "pixel_sort_segmented_kv", "pixel_sort_field_eval",
                               "pixel_sort_field_eval_image", "pixel_sort_field_eval_segments",
                               "pixel_sort_field_eval_segments_image", "enhanced_chromatic"}) {
    EXPECT_TRUE((*registry)->pass_programs.contains(key)) << key;
  }
  ASSERT_TRUE((*registry)->enhanced_toon);
  ASSERT_TRUE((*registry)->fft_eq);
  // The passes take the registry's objects, not programs of their own.
  auto toon = shared_enhanced_toon_pipelines();
  ASSERT_TRUE(toon) << toon.error();
  EXPECT_EQ(*toon, (*registry)->enhanced_toon.get());
  auto chromatic = shared_enhanced_chromatic_pipeline();
  ASSERT_TRUE(chromatic) << chromatic.error();
  EXPECT_EQ(*chromatic, (*registry)->pass_programs.at("enhanced_chromatic").get());
  for (const auto& pipeline : (*registry)->fft_eq->axis) EXPECT_TRUE(pipeline);
}

// The programs built on first use before are rows now, and their passes take the rows' objects.
TEST(PipelineTableRows, FormerFirstUseProgramsAreServedByTheRegistry) {
  if (!gpu_context_available()) GTEST_SKIP() << "no GPU on this machine";
  auto registry = shared_gpu_pipelines();
  ASSERT_TRUE(registry) << registry.error();
  const GpuPipelineRegistry& r = **registry;
  for (std::string_view key : {"per_pixel", "halftone", "risograph", "depth_bokeh", "lens_flare", "scalar_resize", "optics_glow",
                               "triangle_resize", "fft_eq.triangle_resize"}) {
    EXPECT_EQ(r.group_error(key), "") << key;
  }
  auto per_pixel = shared_per_pixel_pipelines();
  ASSERT_TRUE(per_pixel) << per_pixel.error();
  EXPECT_EQ(*per_pixel, r.per_pixel.get());
  EXPECT_TRUE((*per_pixel)->main && (*per_pixel)->material);
  auto halftone = shared_halftone_pipeline();
  ASSERT_TRUE(halftone) << halftone.error();
  EXPECT_EQ(*halftone, r.pass_programs.at("halftone").get());
  auto bokeh = shared_depth_bokeh_pipeline();
  ASSERT_TRUE(bokeh) << bokeh.error();
  EXPECT_EQ(*bokeh, r.pass_programs.at("depth_bokeh").get());
  auto flare = shared_lens_flare_pipeline();
  ASSERT_TRUE(flare) << flare.error();
  EXPECT_EQ(*flare, r.pass_programs.at("lens_flare").get());
  auto risograph = shared_risograph_pipelines();
  ASSERT_TRUE(risograph) << risograph.error();
  EXPECT_EQ(*risograph, r.risograph.get());
  // One layout serves both risograph pipelines.
  EXPECT_EQ((*risograph)->plain.layout.get(), (*risograph)->enhanced.layout.get());
  EXPECT_NE((*risograph)->plain.pipeline.get(), (*risograph)->enhanced.pipeline.get());
  auto glow = shared_optics_glow_pipelines();
  ASSERT_TRUE(glow) << glow.error();
  EXPECT_EQ(*glow, r.optics_glow.get());
  // The glow family shares the blur, linear field and scalar resize rows' objects.
  EXPECT_EQ((*glow)->scalar_blur.pipeline.get(), r.core->scalar_blur.pipeline.get());
  EXPECT_EQ((*glow)->scalar_dir.pipeline.get(), r.core->scalar_dir.pipeline.get());
  EXPECT_EQ((*glow)->linear_field.blur.get(), r.core->linear_rgba_field.blur.get());
  EXPECT_EQ((*glow)->resize_down.pipeline.get(),
            r.pass_programs.find("scalar_resize.downsample")->second->pipeline.get());
  EXPECT_EQ((*glow)->resize_up.pipeline.get(),
            r.pass_programs.find("scalar_resize.upsample")->second->pipeline.get());
  EXPECT_EQ((*glow)->enhanced_highlight.layout.get(), (*glow)->bright_mask.layout.get());
}

// The registry holds two identical triangle resize sets: each gives the CPU resampler's bytes
// and keeps its own coefficient cache, and the FFT equaliser resamples through the second.
TEST(PipelineTableRows, TwoTriangleResizeSetsEachMatchTheCpu) {
  if (!gpu_context_available()) GTEST_SKIP() << "no GPU on this machine";
  auto context = shared_gpu_context();
  ASSERT_TRUE(context) << context.error();
  const GpuContext& ctx = **context;
  auto first = shared_triangle_resize_state();
  auto second = shared_fft_eq_triangle_resize_state();
  ASSERT_TRUE(first && second);
  ASSERT_NE(*first, *second);
  struct Case {
    uint32_t w, h, ow, oh;
  };
  constexpr Case kCases[] = {{17, 13, 5, 4}, {5, 4, 23, 9}, {3, 1, 1, 1}};
  for (const TriangleResizeState* state : {*first, *second}) {
    for (const Case c : kCases) {
      std::vector<uint8_t> src(size_t{c.w} * c.h * 4);
      for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>((i * 37 + i / 7) % 256);
      LayerBuffer in = upload_layer_buffer(ctx, src);
      auto out = encode_triangle_resize(*state, ctx, in, c.w, c.h, c.ow, c.oh);
      ASSERT_TRUE(out) << out.error();
      auto bytes = read_back_layer_buffer(ctx, *out, out->size(), c.ow, c.oh);
      ASSERT_TRUE(bytes) << bytes.error();
      EXPECT_EQ(*bytes, triangle_resize_cpu(src, c.w, c.h, c.ow, c.oh))
          << c.w << "x" << c.h << " -> " << c.ow << "x" << c.oh;
    }
  }
  // A frame wider than the equaliser's working size is resampled to 2048 x 8 and back.
  const std::array<uint32_t, 4> down{2100, 8, 2048, 8}, up{2048, 8, 2100, 8};
  FftEqSettings s;
  s.band_gains = {0.5f, 1.5f};
  LayerBuffer wide = upload_layer_buffer(ctx, std::vector<uint8_t>(size_t{2100} * 8 * 4, 100));
  auto eq = run_fft_eq_gpu(ctx, 2100, 8, s, wide);
  ASSERT_TRUE(eq) << eq.error();
  // Its result is read back, so that no work of the test is still running on the device when
  // the program ends: the software driver compiled the last programs on its own thread while
  // the process's exit tore down the compiler it uses.
  auto eq_bytes = read_back_layer_buffer(ctx, *eq, eq->size(), 2100, 8);
  ASSERT_TRUE(eq_bytes) << eq_bytes.error();
  const auto held = (*second)->cached_sizes();
  EXPECT_NE(std::find(held.begin(), held.end(), down), held.end());
  EXPECT_NE(std::find(held.begin(), held.end(), up), held.end());
  const auto other = (*first)->cached_sizes();
  EXPECT_EQ(std::find(other.begin(), other.end(), down), other.end());
}

// What the device reports for a dispatch of `pipeline` with a bind group of another layout:
// its text quotes the labels of the pipeline's layouts.
std::string mismatched_dispatch_error(const GpuContext& ctx, wgpu::WGPUComputePipeline pipeline) {
  push_error_scopes(ctx);
  wgpu::WGPUBindGroupLayoutDescriptor layout_desc{};
  BindGroupLayoutHandle other(wgpu::api().DeviceCreateBindGroupLayout(ctx.device.get(), &layout_desc));
  BindGroupHandle group = bind_buffers(ctx, other.get(), "test.bg", {});
  CommandEncoderHandle encoder = make_encoder(ctx, "test.enc");
  wgpu::WGPUComputePassDescriptor desc{};
  ComputePassHandle pass(wgpu::api().CommandEncoderBeginComputePass(encoder.get(), &desc));
  wgpu::api().ComputePassEncoderSetPipeline(pass.get(), pipeline);
  wgpu::api().ComputePassEncoderSetBindGroup(pass.get(), 0, group.get(), 0, nullptr);
  wgpu::api().ComputePassEncoderDispatchWorkgroups(pass.get(), 1, 1, 1);
  wgpu::api().ComputePassEncoderEnd(pass.get());
  wgpu::WGPUCommandBufferDescriptor done{};
  CommandBufferHandle buffer(wgpu::api().CommandEncoderFinish(encoder.get(), &done));
  return pop_error_scopes(ctx).value_or("");
}

// The merge sort's layouts are labelled without the product prefix, as the table has them.
TEST(PipelineTableRows, TemporalPixelSortLayoutsCarryTheTablesLabels) {
  if (!gpu_context_available()) GTEST_SKIP() << "no GPU on this machine";
  auto context = shared_gpu_context();
  ASSERT_TRUE(context) << context.error();
  auto registry = shared_gpu_pipelines();
  ASSERT_TRUE(registry) << registry.error();
  for (std::string_view held : {"temporal_pixel_sort.segment", "temporal_pixel_sort.blend"}) {
    const std::string error = mismatched_dispatch_error(
        **context, (*registry)->pass_programs.find(held)->second->pipeline.get());
    EXPECT_NE(error.find("\"temporal_pixel_sort.pl\""), std::string::npos) << held << ": " << error;
    EXPECT_NE(error.find("\"temporal_pixel_sort.bgl\""), std::string::npos) << held << ": " << error;
  }
}

// The toon program is composed under its own name with one fragment before its body.
TEST(PipelineTableRows, ToonProgramHoldsOneFragmentSection) {
  auto text = enhanced_toon_program_text();
  ASSERT_TRUE(text) << text.error();
  EXPECT_TRUE(text->starts_with("// composed shader: enhanced-toon\n")) << text->substr(0, 80);
  const size_t body = text->find("\n// effect body\n");
  ASSERT_NE(body, std::string::npos);
  std::vector<std::string> fragments;
  for (size_t at = text->find("// fragment: "); at < body; at = text->find("// fragment: ", at + 1)) {
    const size_t end = text->find('\n', at);
    fragments.push_back(text->substr(at + 13, end - at - 13));
  }
  EXPECT_EQ(fragments, std::vector<std::string>{"color-alpha"});
  EXPECT_NE(text->find("fn unpack_rgba", body), std::string::npos);
}

}  // namespace
}  // namespace quorvane::gpu
