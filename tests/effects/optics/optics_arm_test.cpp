// The light arms through `dispatch_effect`: their plan checks, the order of those checks
// against the record read, the sub-kind written into the record, and the GPU texts.
#include <gtest/gtest.h>

#include "effects/optics/gpu_or_skip.h"

#include <cstdlib>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/optics/optics.h"
#include "effects/runtime/per_pixel_gpu.h"
#include "gpu/context/gpu_context.h"

namespace {

using namespace quorvane::effects;
using Bytes = std::vector<uint8_t>;

// A 24 x 16 RGBA frame with full alpha and colour bytes of i * 7 cut to eight bits, so byte 4 is
// 28 and byte 37 is 259 - 256 = 3. The tests compare against it as the source, so it stays const.
const Bytes kFrame = [] {
  Bytes px(24 * 16 * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i % 4 == 3 ? 255 : i * 7);
  return px;
}();

// Runs one effect on the frame with the plan under the test's control. With `with_plan` false the
// request holds no fields and nothing can build a plan, so an arm that needs one reports it
// missing. With it true the plan is there but empty, so an arm passes its plan check and fails
// only if it needs a field from it.
std::expected<CpuFrame, std::string> dispatch(const char* type, const char* params,
                                              bool with_plan) {
  static const ResolvedEffectFields fields{};  // a plan without fields
  // The request keeps a pointer to the parsed value, so the value has to live until the dispatch
  // returns.
  const auto value = quorvane::json::Value::parse(params);
  DispatchRequest req;
  req.effect_type = type;
  req.pixels = kFrame;
  req.width = 24;
  req.height = 16;
  req.parameters = &value;
  req.resolved_fields = with_plan ? &fields : nullptr;
  // The arms' own plan checks are seen without the editor's plan builder.
  DispatchServices no_builder = default_dispatch_services();
  // With the default builder left in place bloom would get a plan and go on to read its record, as
  // TheEditorsPlanBuilderGivesThePlan shows, and the missing-plan errors could not be seen.
  no_builder.build_plan = nullptr;
  return dispatch_effect(req, no_builder);
}

// Records with bad values reveal the order. Bloom with an intensity of "x" and no plan has two
// things to report, and the one it returns is the check that runs first.
TEST(LightArms, PlanChecksAndTheirOrder) {
  struct Case {
    const char* type;
    const char* params;
    std::string error;
  };
  const Case cases[] = {
      // Bloom and diffusion glow check the plan before reading the record.
      {"surface", R"({"effectType":"bloom","intensity":"x"})", "Bloom execution plan missing"},
      {"surface", R"({"effectType":"diffusion_glow","radius":[]})",
       "Diffusion Glow execution plan missing"},
      // Glow reads its record first.
      {"glow", R"({"intensity":1})", "Glow execution plan missing"},
      {"surface", R"({"effectType":"glow"})", "Glow execution plan missing"},
      {"layer_style", R"({"effectType":"drop_shadow"})", "Drop Shadow execution plan missing"},
      {"surface", R"({"effectType":"glitter"})", "Unknown surface sub-type: glitter"},
      {"bloom", "{}", "Unknown effect type: bloom"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dispatch(c.type, c.params, false).error(), c.error) << c.params;
  }
  // `rfind(prefix, 0) == 0` means "starts with", so the parser's own wording after the prefix is
  // left open. No plan is given here either, yet the record error is returned, which shows that
  // glow reads its record before it looks for a plan.
  EXPECT_EQ(dispatch("glow", R"({"intensity":"x"})", false).error().rfind(
                "Invalid glow parameters: ", 0),
            0u);
  EXPECT_EQ(dispatch("surface", R"({"effectType":"shatter_3d","spin":"x"})", false)
                .error()
                .rfind("Invalid 3D shatter parameters: ", 0),
            0u);
  EXPECT_EQ(dispatch("surface", R"({"effectType":"halation","falloff":"x"})", false)
                .error()
                .rfind("Invalid optics parameters: ", 0),
            0u);
  // Nothing to draw: an unchanged copy, with no GPU work.
  for (const char* params : {R"({"effectType":"bloom","intensity":0})",
                             R"({"effectType":"glow","intensity":0})",
                             R"({"effectType":"spot_light","intensity":0})",
                             R"({"effectType":"lens_flare","intensity":-2})",
                             R"({"effectType":"shatter_3d","progress":0})"}) {
    // The empty plan is passed so that bloom and glow get past their plan checks to the early
    // return. There is no GPU skip in this loop: the copy has to come back on a machine without an
    // adapter too. A negative intensity, -2 for the lens flare, counts as nothing to draw just
    // like 0.
    auto out = dispatch("surface", params, true);
    ASSERT_TRUE(out) << params << out.error();
    EXPECT_EQ(out->pixels, kFrame) << params;
  }
}

// Needs a process in which no GPU context exists yet, so it skips when an earlier test has made
// one.
TEST(LightArms, WithoutGpuEachEffectNamesItself) {
  // Set before the context is first asked for below. Nothing here unsets it, so tests that run
  // later in the same process see it too.
  setenv("QUORVANE_DISABLE_GPU", "1", 1);
  runtime::install_gpu_per_pixel_pass();
  auto context = quorvane::gpu::shared_gpu_context();
  if (context) GTEST_SKIP() << "the process already holds a GPU context";
  // The labels are written out because they don't follow from the type: two materials share
  // "Material FX", and the "Diffusion glow" here is spelled "Diffusion Glow" in the missing-plan
  // error.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"effectType":"glow"})", "Glow"},
      {R"({"effectType":"spot_light"})", "Spot Light"},
      {R"({"effectType":"bloom"})", "Bloom"},
      {R"({"effectType":"diffusion_glow"})", "Diffusion glow"},
      {R"({"effectType":"halation"})", "Halation"},
      {R"({"effectType":"lens_flare"})", "Lens flare"},
      {R"({"effectType":"anamorphic_flare"})", "Anamorphic flare"},
      {R"({"effectType":"broken_glass"})", "Broken Glass"},
      {R"({"effectType":"scratched_glass"})", "Scratched Glass"},
      {R"({"effectType":"shatter_3d"})", "3D Shatter"},
      {R"({"effectType":"plastic_wrap"})", "Plastic Wrap"},
      {R"({"effectType":"cracked_ice"})", "Cracked Ice"},
      {R"({"effectType":"liquid_chrome"})", "Material FX"},
      {R"({"effectType":"topographic_relief"})", "Material FX"},
      {R"({"effectType":"light_elevation"})", "Light Elevation"}};
  for (auto [params, label] : cases) {
    // The message ends with the shared context's own error, so the reason the user reads is the
    // one the context gave.
    EXPECT_EQ(dispatch("surface", params, true).error(),
              std::string(label) + " requires a GPU adapter: " + context.error());
  }
}

// The parameters ask for bloom while the effect type says lens flare. The result has to equal a
// direct call with the lens flare submode and otherwise default parameters, so the type wins over
// the submode in the record.
TEST(LightArms, TheSubKindChoosesTheOpticsEffect) {
  auto flare = dispatch("surface", R"({"effectType":"lens_flare","submode":"bloom"})", false);
  QV_GPU_OR_SKIP(flare);
  OpticsParameters p;
  p.submode = "lens_flare";
  EXPECT_EQ(flare->pixels, *apply_optics(kFrame, 24, 16, p));
  // Without this, two calls that both returned the frame unchanged would pass the comparison
  // above.
  EXPECT_NE(flare->pixels, kFrame);
}

}  // namespace

namespace {

// A surface effect on the frame through the editor's services (its plan builder and field
// resolver).
std::expected<CpuFrame, std::string> dispatch_surface(const std::string& params) {
  const auto value = quorvane::json::Value::parse(params);
  DispatchRequest req;
  req.effect_type = "surface";
  req.pixels = kFrame;
  req.width = 24;
  req.height = 16;
  req.parameters = &value;
  // No services are passed and no fields are set, so the defaults build the plan and resolve its
  // fields.
  return dispatch_effect(req);
}

TEST(LightArms, TheEditorsPlanBuilderGivesThePlan) {
  // With the default services the plan is built, so the record is read.
  auto out = dispatch_surface(R"({"effectType":"bloom","intensity":"x"})");
  ASSERT_FALSE(out);
  // The same record without a builder gives "Bloom execution plan missing" in
  // PlanChecksAndTheirOrder; here the plan check passes and the bad intensity is what gets
  // reported.
  EXPECT_EQ(out.error().rfind("Invalid optics parameters: ", 0), 0u) << out.error();
}

// Given fields are used as they are; without any, the arm resolves its plan's fields itself
// from the parameters.
TEST(LightArms, ShadowAndBokehFields) {
  // The plan is present but holds no fields, so the error names the absent field and not the plan.
  EXPECT_EQ(dispatch("surface", R"({"effectType":"long_shadow"})", true).error(),
            "Long Shadow is missing casterField");
  EXPECT_EQ(dispatch("surface", R"({"effectType":"bokeh"})", true).error(),
            "Bokeh is missing depthField");
  for (const char* kind : {"long_shadow", "bokeh"}) {
    const std::string field = std::string(kind) == "bokeh" ? "depthField" : "casterField";
    // The object is left open so that the field can be appended, as in
    // {"effectType":"bokeh","depthField":5}, or closed at once for the run without a field.
    const std::string head = std::string(R"({"effectType":")") + kind + "\"";
    auto out = dispatch_surface(head + ",\"" + field + "\":5}");
    ASSERT_FALSE(out) << kind;
    EXPECT_EQ(out.error().rfind("Invalid " + std::string(kind) + " field input `" + field + "`: ", 0),
              0u)
        << out.error();
    auto drawn = dispatch_surface(head + "}");
    QV_GPU_OR_SKIP(drawn);
    // Only the size is checked, 24 x 16 x 4 = 1536 bytes: this run shows that the field was
    // resolved and the effect drew, not what it drew.
    EXPECT_EQ(drawn->pixels.size(), kFrame.size()) << kind;
  }
}

// These kinds put the raw type name in the error, as in "caustic_glass execution plan missing",
// where bloom and glow use a title.
TEST(LightArms, GlassMaterialKindsWithoutAPlan) {
  for (const char* kind : {"caustic_glass", "frosted_glass", "crystal_facets"}) {
    const std::string params = std::string(R"({"effectType":")") + kind + "\"}";
    EXPECT_EQ(dispatch("surface", params.c_str(), false).error(),
              std::string(kind) + " execution plan missing");
  }
}

}  // namespace
