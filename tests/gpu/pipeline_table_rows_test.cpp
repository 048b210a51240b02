// The Perlin flow field and the sorting, material and FFT rows of the pipeline table: created in the table's order by
// the one registry build, and reached by their passes through the shared registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/fft/fft_eq_pass.h"
#include "gpu/optics/enhanced_chromatic.h"
#include "gpu/pipeline_registry.h"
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
    "enhanced_chromatic",
    "enhanced_height_material",
    "material_transmission",
    "enhanced_toon",
    "temporal_effects",
    "temporal_history_effects",
    "fft_eq",
};

TEST(PipelineTableRows, RowsComeInTheTablesOrderAndAreAllCreated) {
  const auto table = effect_group_table();
  size_t previous = 0;
  for (std::string_view key : kRows) {
    const auto at = std::find_if(table.begin(), table.end(), [&](const EffectGroupRow& r) { return r.key == key; });
    ASSERT_NE(at, table.end()) << key;
    const auto index = static_cast<size_t>(at - table.begin());
    EXPECT_GT(index + 1, previous) << key << " comes before an earlier row";
    previous = index + 1;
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
