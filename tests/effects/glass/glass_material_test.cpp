// The glass material block read from the effect's parameters, and the glass material pass
// of the height-field route through `dispatch_effect` and `execute_effect_resident`.
#include "effects/glass/glass_material.h"
#include "gpu/layer/pass_support.h"

#include <gtest/gtest.h>

#include <cmath>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/optics/gpu_or_skip.h"
#include "gpu/context/gpu_context.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu/pipeline_registry.h"

namespace {

using namespace quorvane::effects;
using quorvane::json::Value;

// A refused parameter set is reported as a failure with its text, and an empty block comes back so
// the caller's remaining comparisons still run. The pixel sizes expected below belong to the
// 400x200 frame unless a call passes another one.
quorvane::gpu::HeightMaterialParams resolve(const char* kind, const char* params, uint32_t w = 400,
                                            uint32_t h = 200, uint32_t budget = 12) {
  auto m = resolve_glass_material_params(kind, Value::parse(params), w, h, budget);
  EXPECT_TRUE(m) << kind << " " << params;
  return m.value_or(quorvane::gpu::HeightMaterialParams{});
}

TEST(GlassMaterial, DefaultsOfEachKind) {
  const auto frosted = resolve("frosted_glass", "{}");
  EXPECT_EQ(frosted.kind, 5u);
  EXPECT_NEAR(frosted.normal_strength, 0.459f, 0.001f);
  EXPECT_FLOAT_EQ(frosted.thickness_px, 120.0f);
  EXPECT_FLOAT_EQ(frosted.radius_px, 4.4f);
  EXPECT_NEAR(frosted.roughness, 0.183f, 0.001f);
  EXPECT_EQ(frosted.sample_taps, 5u);
  // The 4.4 px radius gives a blur size of half the 400x200 frame, and the expected blur_lod is
  // log2(4.4 / 4) = 0.1375.
  EXPECT_EQ(frosted.blur_scale, 2.0f);
  EXPECT_EQ(frosted.blur_width, 200u);
  EXPECT_EQ(frosted.blur_height, 100u);
  EXPECT_NEAR(frosted.blur_lod, 0.1375f, 0.0001f);
  EXPECT_EQ(frosted.mix_amount, 1.0f);
  EXPECT_EQ(frosted.feather, 0.12f);

  const auto caustic = resolve("caustic_glass", "{}");
  EXPECT_EQ(caustic.kind, 6u);
  EXPECT_NEAR(caustic.normal_strength, 0.648f, 0.001f);
  EXPECT_FLOAT_EQ(caustic.thickness_px, 360.0f);
  EXPECT_FLOAT_EQ(caustic.feature_scale_px, 24.0f);
  EXPECT_FLOAT_EQ(caustic.caustic, 1.296f);
  EXPECT_FLOAT_EQ(caustic.specular, 0.992f);
  EXPECT_FLOAT_EQ(caustic.shadow, 0.338f);
  EXPECT_FLOAT_EQ(caustic.radius_px, 90.0f);

  const auto facets = resolve("crystal_facets", "{}");
  EXPECT_EQ(facets.kind, 8u);
  EXPECT_FLOAT_EQ(facets.normal_strength, 1.89f);
  EXPECT_FLOAT_EQ(facets.thickness_px, 10.8f);
  EXPECT_FLOAT_EQ(facets.dispersion_px, 0.3672f);
  EXPECT_FLOAT_EQ(facets.feature_scale_px, 12.0f);
  EXPECT_FLOAT_EQ(facets.center_x, 0.9f);

  const auto drops = resolve("drops", "{}");
  EXPECT_EQ(drops.kind, 9u);
  EXPECT_FLOAT_EQ(drops.normal_strength, 2.1f);
  EXPECT_FLOAT_EQ(drops.thickness_px, 10.0f);
  EXPECT_FLOAT_EQ(drops.feature_scale_px, 120.0f);
  EXPECT_FLOAT_EQ(drops.specular, 0.55f);
  EXPECT_FLOAT_EQ(drops.roughness, 0.08f);
  EXPECT_EQ(drops.sample_taps, 5u);
}

TEST(GlassMaterial, KeysAndLimits) {
  // The 30 is cut to 8 before the frame size enters: at 4000 px the result is 8 * 4000 / 1080,
  // about 29.6. With the grain scale in px that factor drops out and the bare 8 remains.
  EXPECT_NEAR(resolve("frosted_glass", R"({"frostedRoughness":30})", 4000, 4000).normal_strength,
              8.0f * 4000 / 1080, 0.01f);
  EXPECT_EQ(resolve("frosted_glass", R"({"frostedRoughness":30,"frostedGrainScaleUnit":"px"})",
                    4000, 4000)
                .normal_strength,
            8.0f);
  struct Blur {
    float px;
    float scale;
    uint32_t w, h;
    float lod;
  };
  // The blur size changes in steps: 4 px still has scale 1 and a 1x1 size, 4.1 px already halves
  // the frame, and 8 px quarters it to 100x50.
  for (const Blur& b : {Blur{4, 1, 1, 1, 0}, Blur{4.1f, 2, 200, 100, -1}, Blur{8, 4, 100, 50, 0}}) {
    const std::string params =
        R"({"frostedBlurUnit":"px","frostedBlur":)" + std::to_string(b.px) + "}";
    const auto m = resolve("frosted_glass", params.c_str());
    EXPECT_EQ(m.blur_scale, b.scale) << b.px;
    EXPECT_EQ(m.blur_width, b.w) << b.px;
    EXPECT_EQ(m.blur_height, b.h) << b.px;
    // A negative lod marks the value as not checked, which leaves out the 4.1 px row.
    if (b.lod >= 0) EXPECT_FLOAT_EQ(m.blur_lod, b.lod) << b.px;
  }
  // Angles wrap into one turn and come out in radians: -400 degrees is 320 degrees, or 5.585.
  // causticFlow wraps over one unit in the same way, so -0.25 becomes 0.75.
  EXPECT_NEAR(resolve("caustic_glass", R"({"causticAngle":-400})").center_x, 5.585f, 0.001f);
  EXPECT_FLOAT_EQ(resolve("caustic_glass", R"({"causticFlow":-0.25})").flow, 0.75f);
  EXPECT_FLOAT_EQ(resolve("drops", R"({"glassSpecular":0.3})").specular, 0.35f);
  EXPECT_FLOAT_EQ(resolve("drops", R"({"glassSpecular":40,"glassFresnel":40})").specular, 2.0f);
  EXPECT_FLOAT_EQ(resolve("drops", R"({"glassFresnel":40})").fresnel, 40.0f);
  // A half rounds up to 3 rather than to the even 2, and a seed given as text counts as 0 instead
  // of failing.
  EXPECT_EQ(resolve("drops", R"({"seed":2.5})").seed, 3.0f);
  EXPECT_EQ(resolve("drops", R"({"seed":"12"})").seed, 0.0f);
  EXPECT_FLOAT_EQ(
      resolve("frosted_glass", R"({"materialSpecular":0.3,"frostedSpecular":1.5})").specular, 0.3f);
  // A budget of 0 still leaves one tap, just as a materialIor below 1 is raised to 1 on the next
  // line.
  EXPECT_EQ(resolve("frosted_glass", "{}", 400, 200, 0).sample_taps, 1u);
  EXPECT_EQ(resolve("frosted_glass", R"({"materialIor":0.5})").ior, 1.0f);
  EXPECT_FLOAT_EQ(resolve("frosted_glass", "[1, 2]").thickness_px, 120.0f);  // not an object
  EXPECT_EQ(resolve_glass_material_params("glass_tiles", Value::object(), 4, 4, 12).error(),
            "Unsupported height material `glass_tiles`");
}

// At a reduced render scale the drop thickness in pixels shrinks with the render, while the
// normal strength, which the same key sets from its bare number, keeps its value.
TEST(GlassMaterial, DropStrengthInPixelsAtTheRenderScale) {
  const auto at = [](const char* params, float scale) {
    return resolve_glass_material_params("drops", Value::parse(params), 400, 200, 12, scale)
        .value_or(quorvane::gpu::HeightMaterialParams{});
  };
  const char* px = R"({"strength":8,"strengthUnit":"px"})";
  EXPECT_FLOAT_EQ(at(px, 0.5f).thickness_px, 4.0f);
  EXPECT_FLOAT_EQ(at(px, 0.5f).normal_strength, at(px, 1.0f).normal_strength);
  // Without a unit the 8 counts as percent: 8 percent of the 200 px side is 16. The scale of 0.5
  // does not halve it, since the frame size already carries the reduction.
  EXPECT_FLOAT_EQ(at(R"({"strength":8})", 0.5f).thickness_px, 16.0f);
}

// The colours vary so that a displaced sample shows up. Red and blue are ramps that wrap at 256 (x
// = 29 gives 261, stored as 5), and green is a checkerboard of 3x3 blocks at 20 and 220. Each
// fifth column has alpha 90, so a pass that forces alpha to 255 fails the alpha comparison.
std::vector<uint8_t> pattern(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t{y} * w + x) * 4];
      p[0] = static_cast<uint8_t>(x * 9);
      p[1] = static_cast<uint8_t>(((x / 3 + y / 3) % 2) * 200 + 20);
      p[2] = static_cast<uint8_t>(y * 11);
      p[3] = static_cast<uint8_t>(x % 5 == 0 ? 90 : 255);
    }
  }
  return px;
}

// A dispatch with the given height field (a dome rising to the frame's middle).
std::expected<CpuFrame, std::string> with_height(const char* kind, const std::string& extra,
                                                 uint32_t w, uint32_t h, uint32_t fw, uint32_t fh,
                                                 const std::vector<uint8_t>& frame) {
  ResolvedEffectFields fields;
  fields.plan.kind = kind;
  fields.plan.sample_count = 12;
  ResolvedEffectField height;
  height.width = fw;
  height.height = fh;
  height.bytes.resize(size_t{fw} * fh);
  for (uint32_t y = 0; y < fh; ++y) {
    for (uint32_t x = 0; x < fw; ++x) {
      // Distances are fractions of the field, measured from pixel centres. The height falls from
      // about 255 in the middle to about 64 halfway along a side. Near a corner the squared
      // distance approaches 0.5, the formula turns negative and the clamp makes it 0; casting a
      // negative value such as -100 to uint8_t without it would be undefined.
      const float dx = (x + 0.5f) / fw - 0.5f, dy = (y + 0.5f) / fh - 0.5f;
      height.bytes[size_t{y} * fw + x] =
          static_cast<uint8_t>(std::clamp(255.0f * (1.0f - 3.0f * (dx * dx + dy * dy)), 0.0f, 255.0f));
    }
  }
  fields.fields.emplace("heightField", std::move(height));
  // extra is pasted behind the effectType member, so it must bring its own leading comma when it
  // adds a key.
  const auto value = Value::parse(std::string(R"({"effectType":")") + kind + "\"" + extra + "}");
  DispatchRequest req;
  req.effect_type = "surface";
  req.pixels = frame;
  req.width = w;
  req.height = h;
  // The request holds bare pointers to value and fields, so both must live until dispatch_effect
  // returns.
  req.parameters = &value;
  req.resolved_fields = &fields;
  return dispatch_effect(req);
}

TEST(GlassMaterialPass, ChecksBeforeTheGpu) {
  const auto frame = pattern(20, 10);
  EXPECT_EQ(with_height("frosted_glass", "", 20, 10, 10, 10, frame).error(),
            "frosted_glass height field dimensions 10x10 do not match 20x10");
  for (const char* extra : {R"(,"materialIor":1)", R"(,"materialStrength":0)"}) {
    // The field is again 10x10 for a 20x10 frame, yet no size error comes: a material that would
    // draw nothing returns the frame without reporting the mismatch.
    auto out = with_height("crystal_facets", extra, 20, 10, 10, 10, frame);
    ASSERT_TRUE(out) << extra << out.error();
    EXPECT_EQ(out->pixels, frame) << extra;
  }
}

// Each kind draws over the dome and keeps the source alpha; outside the dome (height 0) the
// frame stays as it was.
TEST(GlassMaterialPassGpu, EachKindDrawsInsideTheHeightField) {
  const uint32_t w = 48, h = 40;
  const auto frame = pattern(w, h);
  for (const char* kind : {"frosted_glass", "caustic_glass", "crystal_facets", "drops"}) {
    // The second variant sets a 12 px blur, past the 4 px at which the block still has blur_scale
    // 1, so frosted_glass also runs with a reduced blur size.
    for (const char* extra : {"", R"(,"frostedBlur":12,"frostedBlurUnit":"px")"}) {
      auto out = with_height(kind, extra, w, h, w, h, frame);
      QV_GPU_OR_SKIP(out);
      EXPECT_NE(out->pixels, frame) << kind << extra;
      for (size_t i = 3; i < frame.size(); i += 4) ASSERT_EQ(out->pixels[i], frame[i]) << kind;
      // These are the first pixel, the end of the first row and the start of the last. At 48x40
      // the formula in with_height gives about 255 * -0.43 there, which the clamp turns into
      // height 0.
      for (size_t corner : {size_t{0}, size_t{w - 1}, size_t{(h - 1) * w}}) {
        for (int c = 0; c < 4; ++c) {
          ASSERT_EQ(out->pixels[corner * 4 + c], frame[corner * 4 + c]) << kind << " " << corner;
        }
      }
    }
  }
}

// The device accepts every program of the cell, shard and material groups of the table.
TEST(GlassMaterialPassGpu, TheProgramsAreInThePipelineTable) {
  auto registry = quorvane::gpu::shared_gpu_pipelines();
  QV_GPU_OR_SKIP(registry);
  for (const char* key : {"glass_cells", "shatter3d", "material_surfaces", "material_fx",
                          "enhanced_height_material.normal", "enhanced_height_material.material",
                          "material_transmission"}) {
    EXPECT_TRUE((*registry)->pass_programs.contains(key)) << key;
  }
  for (const char* group : {"glass_cells", "shatter3d", "material_surfaces", "material_fx",
                            "enhanced_height_material", "material_transmission"}) {
    EXPECT_EQ((*registry)->group_error(group), "") << group;
  }
}

// On a GPU-resident frame the route takes the same pass (the height field resolved on the
// GPU from the frame), hands the input back when the material draws nothing, and without a
// plan fails as the CPU-visible type match does.
TEST(GlassMaterialPassGpu, ResidentRouteFollowsTheDispatchedEffect) {
  auto context = quorvane::gpu::shared_gpu_context();
  QV_GPU_OR_SKIP(context);
  const uint32_t w = 40, h = 32;
  const auto frame = pattern(w, h);
  const auto resident = [&](const char* kind, const char* extra,
                            const ResidentServices& services) {
    const auto value = Value::parse(std::string(R"({"effectType":")") + kind + "\"" + extra + "}");
    // Each call uploads its own buffer and returns it beside the outcome, so a caller can tell by
    // pointer whether that very buffer came back.
    auto input = std::make_shared<const quorvane::gpu::LayerBuffer>(
        quorvane::gpu::upload_layer_buffer(**context, frame));
    ResidentRequest req;
    req.effect_type = "surface";
    req.input = resident_frame_of(input, w, h);
    req.parameters = &value;
    auto out = execute_effect_resident(req, services);
    return std::make_pair(std::move(out), input);
  };
  for (const char* kind : {"frosted_glass", "caustic_glass", "crystal_facets"}) {
    SCOPED_TRACE(kind);
    auto [out, input] = resident(kind, "", default_resident_services());
    ASSERT_TRUE(out) << out.error();
    ASSERT_EQ(out->kind, ResidentOutcomeKind::frame);
    const auto* buffer = layer_buffer_of(out->frame);
    ASSERT_NE(buffer, nullptr);
    auto bytes = quorvane::gpu::read_back_layer_buffer(**context, *buffer, buffer->size(), w, h);
    ASSERT_TRUE(bytes) << bytes.error();
    const auto value = Value::parse(std::string(R"({"effectType":")") + kind + "\"}");
    // Unlike with_height, this request carries no resolved_fields, so the height field has to be
    // derived on this route as well and the comparison covers that step.
    DispatchRequest req;
    req.effect_type = "surface";
    req.pixels = frame;
    req.width = w;
    req.height = h;
    req.parameters = &value;
    auto visible = dispatch_effect(req);
    ASSERT_TRUE(visible) << visible.error();
    ASSERT_EQ(bytes->size(), visible->pixels.size());
    int worst = 0;
    for (size_t i = 0; i < bytes->size(); ++i) {
      worst = std::max(worst, std::abs(int((*bytes)[i]) - int(visible->pixels[i])));
    }
    EXPECT_LE(worst, 1);
    // Two routes that both returned the frame untouched would pass the comparison above, so a
    // visible change is required too.
    EXPECT_NE(*bytes, frame);

    auto [still, same] = resident(kind, R"(,"materialStrength":0)", default_resident_services());
    ASSERT_TRUE(still) << still.error();
    ASSERT_EQ(still->kind, ResidentOutcomeKind::unchanged);
    // Equal pixels are not enough: the outcome must hold the input buffer itself, not a copy.
    EXPECT_EQ(layer_buffer_of(still->frame), same.get());

    // The other services keep their defaults, so the plan builder that yields nothing is the one
    // difference from the successful run above.
    ResidentServices planless = default_resident_services();
    planless.build_plan = [](std::string_view, const quorvane::json::Value&,
                             uint8_t) -> PlanOutcome { return std::nullopt; };
    auto [missing, unused] = resident(kind, "", planless);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::string(kind) + " execution plan missing");
  }
}

// A frame whose packed pixels fit one storage binding while its normal field (16 bytes a
// pixel) does not: both routes fail with the pass's size text instead of drawing through
// bind groups the device rejects, which left a fully transparent frame.
TEST(GlassMaterialPassGpu, NormalFieldBeyondTheLargestBindingFails) {
  auto context = quorvane::gpu::shared_gpu_context();
  QV_GPU_OR_SKIP(context);
  const uint64_t limit = quorvane::gpu::largest_storage_binding(**context);
  const uint32_t w = 4096;
  // The smallest height whose normal field no longer fits. With a limit of 134217728 bytes and
  // 65536 bytes a row, 2048 rows just fit, so h becomes 2049, while the packed pixels need
  // 33570816 bytes.
  const uint64_t rows = limit / (uint64_t{w} * 16) + 1;
  // Packed pixels take a quarter of the normal field, so in practice it is the 256 MiB cap on the
  // test's own frame that skips, from a limit of 1 GiB upwards. Getting past it also keeps rows at
  // or below 16384, which makes the narrowing to uint32_t lossless.
  if (rows * w * 4 > std::min<uint64_t>(limit, uint64_t{1} << 28)) {
    GTEST_SKIP() << "the device's largest storage binding (" << limit
                 << " bytes) needs too large a frame";
  }
  const auto h = static_cast<uint32_t>(rows);
  std::vector<uint8_t> frame(size_t{w} * h * 4);
  for (size_t i = 0; i < frame.size(); ++i) {
    frame[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>(i * 7 / 5);
  }
  // Both routes must end in this same text behind the kind's name; for a limit of 134217728 it
  // starts with 4096x2049 (134283264 bytes).
  const std::string want =
      std::to_string(w) + "x" + std::to_string(h) + " (" + std::to_string(uint64_t{w} * h * 16) +
      " bytes) exceeds the GPU's largest storage binding (" + std::to_string(limit) + " bytes)";
  for (const char* kind : {"frosted_glass", "caustic_glass"}) {
    SCOPED_TRACE(kind);
    const auto value = Value::parse(std::string(R"({"effectType":")") + kind + "\"}");
    DispatchRequest req;
    req.effect_type = "surface";
    req.pixels = frame;
    req.width = w;
    req.height = h;
    req.parameters = &value;
    auto visible = dispatch_effect(req);
    // The message is evaluated when the assertion fails, which is when visible holds a value, so
    // reading its pixels there is valid.
    ASSERT_FALSE(visible) << "a frame of " << visible->pixels.size() << " bytes";
    EXPECT_EQ(visible.error(), std::string(kind) + ": working buffer of " + want);

    ResidentRequest res;
    res.effect_type = "surface";
    res.input = resident_frame_of(std::make_shared<const quorvane::gpu::LayerBuffer>(
                                      quorvane::gpu::upload_layer_buffer(**context, frame)),
                                  w, h);
    res.parameters = &value;
    auto resident = execute_effect_resident(res);
    ASSERT_FALSE(resident) << "outcome " << static_cast<int>(resident->kind);
    EXPECT_EQ(resident.error(), std::string(kind) + ": working buffer of " + want);
  }
}

}  // namespace
