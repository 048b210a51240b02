/*
 * Checks how named shader fragments and an effect body are joined into one WGSL source, first as
 * text and then on a device. The text tests fix the exact header, the separators and the refusal
 * of repeated fragments. The fragment table test ties each name to the functions it must define,
 * in order. The last test composes every listed program with an empty entry point and reads
 * validation errors through an error scope.
 */
#include "gpu/shader_compose.h"

#include <gtest/gtest.h>

#include "gpu_test_support.h"

namespace quorvane::gpu {
namespace {

TEST(ShaderCompose, WatercolorLayout) {
  const ShaderFragment fragments[] = {{"noise", "fn a() {}\n"}, {"paper-pigment", "fn b() {}\n"}};
  auto text = compose_shader_source("watercolor", fragments, "fn main() {}\n");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            "// composed shader: watercolor\n"
            "\n// fragment: noise\nfn a() {}\n"
            "\n// fragment: paper-pigment\nfn b() {}\n"
            "\n// effect body\nfn main() {}\n");
}

TEST(ShaderCompose, LineEndsAndEmptyLists) {
  // A fragment without a final line feed gets one; an empty one gets one too; carriage
  // returns are kept; the body is appended unchanged.
  const ShaderFragment fragments[] = {{"a", "x\r\ny"}, {"b", ""}, {"c", "z\r\n"}};
  // The blank line before each marker comes from the composer, so the empty fragment b shows as
  // its marker, its added line feed and then the separator's own.
  auto text = compose_shader_source("p", fragments, "body");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            "// composed shader: p\n\n// fragment: a\nx\r\ny\n\n// fragment: b\n\n\n// fragment: "
            "c\nz\r\n\n// effect body\nbody");
  auto empty = compose_shader_source("depth-bokeh", {}, "b");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "// composed shader: depth-bokeh\n\n// effect body\nb");
}

TEST(ShaderCompose, DuplicateFragmentNames) {
  // The two noise entries differ in text and are not adjacent, so the check goes by name over the
  // whole list.
  const ShaderFragment fragments[] = {{"noise", "one\n"}, {"color-alpha", ""}, {"noise", "two\n"}};
  auto text = compose_shader_source("halftone", fragments, "");
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), "shader `halftone` includes duplicate fragment `noise`");
}

TEST(ShaderCompose, FragmentsDefineTheirFunctionsInOrder) {
  const std::pair<const char*, std::vector<const char*>> table[] = {
      {"noise", {"eq_hash21", "eq_value_noise", "eq_fbm4"}},
      {"paper-pigment", {"eq_paper_fiber", "eq_pigment_granulation", "eq_wet_edge"}},
      {"print-press",
       {"eq_press_curve", "eq_press_cmyk", "eq_press_coverage", "eq_press_registration",
        "eq_press_overprint"}},
      {"color-alpha",
       {"eq_srgb_to_linear_channel", "eq_linear_to_srgb_channel", "eq_srgb_to_linear",
        "eq_linear_to_srgb", "eq_linear_luminance", "eq_premultiply", "eq_unpremultiply"}},
      {"optics-energy",
       {"eq_soft_knee", "eq_highlight_excess", "eq_normalized_gather", "eq_screen_linear"}},
      {"spectral", {"eq_spectral_weight", "eq_normalize_spectral", "eq_deterministic_jitter"}},
      {"edge-sampling",
       {"eq_in_bounds", "eq_clamp_coord", "eq_repeat_axis", "eq_repeat_coord", "eq_mirror_axis",
        "eq_mirror_coord"}},
      {"height-material",
       {"eq_height_normal", "eq_fresnel_schlick", "eq_refract_offset", "eq_beer_absorption"}},
  };
  // The size comparison makes a newly added fragment fail here until it gets a row in the table.
  ASSERT_EQ(shader_fragments().size(), std::size(table));
  for (const auto& [name, functions] : table) {
    const std::string text(shader_fragment(name).text);
    ASSERT_FALSE(text.empty()) << name;
    EXPECT_EQ(text.back(), '\n') << name;
    size_t at = 0;
    for (const char* fn : functions) {
      // The opening bracket in the search text stops a longer name from matching:
      // eq_srgb_to_linear would otherwise be found inside eq_srgb_to_linear_channel. Searching
      // from the previous match is what enforces the order.
      const size_t found = text.find(std::string("fn ") + fn + "(", at);
      ASSERT_NE(found, std::string::npos) << name << " lacks " << fn << " after offset " << at;
      at = found;
    }
  }
  EXPECT_TRUE(std::string(shader_fragment("print-press").text).starts_with("// "));
}

// Every composed program, with a body that calls into its last fragment, translates on the
// device: the fragments are valid WGSL in the order the table gives.
TEST(ShaderCompose, ComposedProgramsTranslate) {
  auto ctx = testing::require_context();
  ASSERT_TRUE(ctx);
  ASSERT_EQ(composed_programs().size(), 10u);
  for (const auto& program : composed_programs()) {
    const auto fragments = fragments_of(program);
    auto text = compose_shader_source(program.name, fragments,
                                      "@compute @workgroup_size(1)\nfn main() {}\n");
    ASSERT_TRUE(text.has_value()) << text.error();
    // The scope has to be pushed before the module is created and popped after it, so that a
    // validation error lands in this program's scope.
    wgpu::api().DevicePushErrorScope(ctx->device.get(), wgpu::ErrorFilter::Validation);
    auto module = testing::make_module(*ctx, *text, "quorvane.gpu.compose_test.shader");
    std::string error;
    wgpu::WGPUPopErrorScopeCallbackInfo info{};
    info.mode = wgpu::CallbackMode::WaitAnyOnly;
    info.userdata1 = &error;
    info.callback = [](wgpu::WGPUEnum, wgpu::WGPUEnum type, wgpu::WGPUStringView message, void* out,
                       void*) {
      if (type != wgpu::ErrorType::NoError)
        *static_cast<std::string*>(out) = wgpu::from_view(message);
    };
    // With WaitAnyOnly the callback runs inside this wait. It writes to the local string through
    // userdata1, so the string may only be read once the wait has returned.
    wait_gpu_future(*ctx, wgpu::api().DevicePopErrorScope(ctx->device.get(), info), UINT64_MAX);
    EXPECT_EQ(error, "") << program.name;
  }
}

}  // namespace
}  // namespace quorvane::gpu
