/*
 * Checks the filter effect on small frames, from JSON text to output bytes, mostly against
 * hand-computed pixels or direct calls to the convolution helpers. The same JSON is also turned
 * into resident plans, whose variant type and parameter lanes are compared with expected values.
 * The last test sends requests through the effect dispatcher, so routing by effect name and the
 * error prefixes are covered too. Frames come from a seeded generator, which keeps every run
 * identical.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/filter/filter_kernels.h"
#include "effects/filter/filter_module.h"
#include "effects/image_correction/image_correction_module.h"
#include "effects/runtime/convolution.h"
#include "json/value.h"

namespace quorvane::effects {
namespace {

using Bytes = std::vector<uint8_t>;

// Fills all four channels, alpha included, with repeatable noise. Varied alpha matters: a filter
// that wrote a constant 255 there would go unnoticed on an opaque frame.
Bytes pattern(uint32_t w, uint32_t h, uint32_t seed = 1) {
  Bytes f(static_cast<size_t>(w) * h * 4);
  uint32_t s = seed * 2654435761u + 7u;
  for (uint8_t& b : f) {
    s = s * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of a generator modulo 2^32 repeat after very
    // short cycles. The unsigned arithmetic wraps by definition, so the bytes are the same on
    // every platform.
    b = static_cast<uint8_t>(s >> 24);
  }
  return f;
}

// A parse error is recorded as a non-fatal failure and default parameters are returned, since
// ASSERT macros cannot be used in a function that returns a value.
PhotonEffectParams read(const char* json_text) {
  auto p = parse_photon_effect_params(json::Value::parse(json_text));
  EXPECT_TRUE(p) << (p ? "" : p.error());
  return p ? *p : PhotonEffectParams{};
}

// On failure the error text is reported and an empty frame returned, so the caller's comparison
// still runs without dereferencing a missing result.
Bytes run(const Bytes& px, uint32_t w, uint32_t h, const char* json_text) {
  auto out = run_filter(px, w, h, read(json_text));
  EXPECT_TRUE(out) << (out ? "" : out.error());
  return out ? *out : Bytes{};
}

TEST(FilterKernels, ToneCasesKeptAsTheFamilyDefinesThem) {
  // Solarize touches only the red byte, and only below 200.
  EXPECT_EQ(run({10, 10, 10, 255}, 1, 1, R"({"effectType":"solarize"})"),
            (Bytes{190, 10, 10, 255}));
  EXPECT_EQ(run({250, 0, 0, 255}, 1, 1, R"({"effectType":"solarize"})"), (Bytes{250, 0, 0, 255}));
  // Threshold: luma weights 0.2126 / 0.7152 / 0.072, so mid grey 128 is 127.9 and black.
  EXPECT_EQ(run({128, 128, 128, 200}, 1, 1, R"({"effectType":"threshold","threshold":128})"),
            (Bytes{0, 0, 0, 200}));
  // Threshold 0 is a real setting: the luma of red 1 is 0.2126, which is not below 0, so the pixel
  // turns white. An absent threshold instead leaves the pixel alone, as the {5, 6, 7, 8} case
  // shows.
  EXPECT_EQ(run({1, 0, 0, 9}, 1, 1, R"({"effectType":"threshold","threshold":0})"),
            (Bytes{255, 255, 255, 9}));
  // White has a luma of 255 x 0.9998 = 254.9, still under 300, so a threshold beyond the byte
  // range turns everything black.
  EXPECT_EQ(threshold_luma(Bytes{255, 255, 255, 1}, 300), (Bytes{0, 0, 0, 1}));
  EXPECT_EQ(run({5, 6, 7, 8}, 1, 1, R"({"effectType":"threshold"})"), (Bytes{5, 6, 7, 8}));
  // Posterize with 4 levels: step 63.
  EXPECT_EQ(run({200, 63, 62, 200}, 1, 1, R"({"effectType":"posterize","posterizeLevels":4})"),
            (Bytes{189, 63, 0, 200}));
  // A single level returns the input. With four levels, 200 / 63 truncates to 3 and gives 189,
  // while 62 falls to 0.
  EXPECT_EQ(posterize_channels(Bytes{200, 63, 62, 1}, 1), (Bytes{200, 63, 62, 1}));
  EXPECT_EQ(run({7, 8, 9, 10}, 1, 1, R"({"effectType":"posterize"})"), (Bytes{7, 8, 9, 10}));
  EXPECT_EQ(run({0, 100, 255, 3}, 1, 1, R"({"effectType":"invert"})"), (Bytes{255, 155, 0, 3}));
}

TEST(FilterKernels, AlphaUntouchedByEveryKind) {
  const uint32_t w = 17, h = 13;
  const Bytes src = pattern(w, h);
  for (const char* kind : {"blur", "gaussian_blur", "box_blur", "sharpen", "sobel", "emboss",
                           "prewitt", "laplace", "edge_detection", "invert", "solarize",
                           "motion_blur", "zoom_blur", "spin_blur", "tilt_shift_blur"}) {
    // One text serves every kind. The blurRadius of 10 is needed by sharpen: 10 % of 13 rounds to
    // 1 px, whereas its default of 0.3 % would round to 0 and return the input.
    const std::string json = std::string(R"({"effectType":")") + kind +
                             R"(","distance":3,"distanceUnit":"px","blurRadius":10})";
    const Bytes out = run(src, w, h, json.c_str());
    ASSERT_EQ(out.size(), src.size()) << kind;
    // Without this check, a kind that merely copied its input would pass the alpha comparison
    // below.
    EXPECT_NE(out, src) << kind;
    for (size_t i = 3; i < src.size(); i += 4) ASSERT_EQ(out[i], src[i]) << kind;
  }
}

TEST(FilterKernels, BlurResolution) {
  const uint32_t w = 17, h = 13;
  const Bytes src = pattern(w, h, 2);
  EXPECT_EQ(run(src, w, h, R"({"effectType":"gaussian_blur","sigma":0.1})"), src);
  EXPECT_EQ(run(src, w, h, R"({"effectType":"gaussian_blur","sigma":1})"),
            runtime::convolve_rgba(src, w, h, 3));
  EXPECT_EQ(run(src, w, h, R"({"effectType":"gaussian_blur"})"),
            runtime::convolve_rgba(src, w, h, 6));
  // Plain blur raises radius 0 to 1, unlike the gaussian case above, where a sigma of 0.1 comes to
  // no radius and returns the input.
  EXPECT_EQ(run(src, w, h, R"({"effectType":"blur","radius":0})"),
            runtime::convolve_rgba(src, w, h, 1));
  EXPECT_EQ(run(src, w, h, R"({"effectType":"blur"})"), runtime::convolve_rgba(src, w, h, 5));
  EXPECT_EQ(run(src, w, h, R"({"effectType":"box_blur"})"), runtime::box_blur(src, w, h, 3));
  EXPECT_EQ(run(src, w, h, R"({"effectType":"emboss"})"),
            runtime::convolve_rgba_3x3(src, w, h, kEmbossKernel));
  EXPECT_EQ(run(src, w, h, R"({"effectType":"sharpen","amount":0})"), src);
  // 1 % of min(17, 13) rounds to 0 px: nothing to sharpen.
  EXPECT_EQ(run(src, w, h, R"({"effectType":"sharpen","blurRadius":1})"), src);
  // The amount is left at its default, which reaches the helper as the fraction 0.5, with radius 2
  // and threshold 0.
  EXPECT_EQ(run(src, w, h, R"({"effectType":"sharpen","blurRadius":2,"blurRadiusUnit":"px"})"),
            runtime::sharpen_cpu(src, w, h, 0.5f, 2, 0));
}

TEST(FilterKernels, SampledBlursAndUnits) {
  // The sides differ so that a percentage taken of the width would show: 10 % of 40 is 4 px, not
  // 2.
  const uint32_t w = 40, h = 20;
  const Bytes src = pattern(w, h, 3);
  EXPECT_EQ(run(src, w, h, R"({"effectType":"motion_blur","distance":0.4,"distanceUnit":"px"})"),
            src);
  EXPECT_EQ(run(src, w, h, R"({"effectType":"motion_blur","samples":1})"), src);
  EXPECT_EQ(run(src, w, h, R"({"effectType":"zoom_blur","samples":1})"), src);
  EXPECT_EQ(run(src, w, h, R"({"effectType":"spin_blur","angle":0})"), src);
  EXPECT_EQ(run(src, w, h, R"({"effectType":"tilt_shift_blur","blurRadius":0})"), src);
  // 10 % of min(40, 20) is 2 px, under both percent spellings; other texts are pixels.
  const Bytes two_px =
      run(src, w, h, R"({"effectType":"motion_blur","distance":2,"distanceUnit":"px"})");
  EXPECT_EQ(run(src, w, h, R"({"effectType":"motion_blur","distance":10})"), two_px);
  EXPECT_EQ(
      run(src, w, h, R"({"effectType":"motion_blur","distance":10,"distanceUnit":"percent"})"),
      two_px);
  // Unit names are case-sensitive, so "Percent" is read as pixels and gives a 10 px blur.
  EXPECT_NE(
      run(src, w, h, R"({"effectType":"motion_blur","distance":10,"distanceUnit":"Percent"})"),
      two_px);
  EXPECT_EQ(run(src, w, h, R"({"effectType":"motion_blur","distance":2,"distanceUnit":"pct"})"),
            two_px);
}

TEST(FilterKernels, LegacyCorrection) {
  const uint32_t w = 5, h = 4;
  const Bytes src = pattern(w, h, 4);
  // Values under their thresholds: the default record, i.e. the input.
  EXPECT_EQ(run(src, w, h, R"({"hue":0.005})"), src);
  // Kind names are case-sensitive as well: "Blur" is not "blur", so this runs the legacy
  // correction, and a contrast of 0.05 is too small to count there.
  EXPECT_EQ(run(src, w, h, R"({"effectType":"Blur","contrast":0.05})"), src);
  ImageCorrectionParameters ic;
  // Legacy values are rescaled for the image correction record: brightness 20 becomes 20 / 1.27,
  // about 15.75, and saturation 0.3 becomes 30.
  ic.brightnessContrast.brightness = 20.0f / 1.27f;
  ic.hueSaturation.saturation = 30.0f;
  EXPECT_EQ(run(src, w, h, R"({"brightness":20,"saturation":0.3})"),
            *apply_image_correction(src, ic));
  // The sharpen value is a repeat count, and the second pass works on the output of the first.
  EXPECT_EQ(run(src, w, h, R"({"sharpen":2})"),
            runtime::convolve_rgba_3x3(runtime::convolve_rgba_3x3(src, w, h, kLegacySharpenKernel),
                                       w, h, kLegacySharpenKernel));
}

TEST(FilterKernels, FrameRules) {
  // A frame with a zero side succeeds with an empty result instead of being reported as an error.
  EXPECT_TRUE(run({}, 0, 5, R"({"effectType":"blur"})").empty());
  auto bad = run_filter(Bytes(15), 2, 2, read(R"({"effectType":"invert"})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Filter: image size mismatch (15 vs 16)");
}

TEST(FilterResidentPlan, PlansPerKind) {
  auto plan = [](const char* json) { return filter_resident_params(read(json), 800, 600); };
  // Returns a default block when the plan holds another alternative, because std::get would throw
  // and end the test before the remaining checks.
  auto block = [&](const char* json) {
    auto p = plan(json);
    EXPECT_TRUE(std::holds_alternative<runtime::PerPixelParams>(p)) << json;
    return std::holds_alternative<runtime::PerPixelParams>(p) ? std::get<runtime::PerPixelParams>(p)
                                                              : runtime::PerPixelParams{};
  };
  const auto inv = block(R"({"effectType":"invert"})");
  EXPECT_EQ(inv.kernel_id, 34u);
  EXPECT_EQ(inv.width, 800u);
  EXPECT_EQ(inv.height, 600u);
  EXPECT_EQ(inv.params_a.x, 0.0f);
  EXPECT_EQ(block(R"({"effectType":"threshold","threshold":90})").params_a.y, 90.0f);
  // The block carries the precomputed step, 255 / 4 truncated to 63, rather than the level count.
  EXPECT_EQ(block(R"({"effectType":"posterize","posterizeLevels":4})").params_a.y, 63.0f);
  EXPECT_EQ(block(R"({"effectType":"laplace"})").params_a.x, 8.0f);
  // centerX 2 is clamped to 1, and the missing centerY falls back to 0.5. The default angle of 10
  // degrees is stored in radians, 0.1745.
  const auto spin = block(R"({"effectType":"spin_blur","centerX":2})");
  EXPECT_EQ(spin.params_a.x, 11.0f);
  EXPECT_EQ(spin.params_a.y, 24.0f);
  EXPECT_FLOAT_EQ(spin.params_a.z, 0.17453292f);
  EXPECT_EQ(spin.params_b.x, 1.0f);  // centres stay fractions
  EXPECT_EQ(spin.params_b.y, 0.5f);
  const auto motion = block(R"({"effectType":"motion_blur","distance":10})");
  // 10 % of 600, the shorter side, is 60 px.
  EXPECT_FLOAT_EQ(motion.params_a.z, 60.0f);
  const auto tilt = block(R"({"effectType":"tilt_shift_blur"})");
  EXPECT_FLOAT_EQ(tilt.params_a.z, 24.0f);
  EXPECT_FLOAT_EQ(tilt.params_b.z, 108.0f);
  EXPECT_FLOAT_EQ(tilt.params_b.w, 132.0f);

  // A threshold without a value, a single posterize level, the legacy correction and an unlisted
  // kind get no resident plan. That differs from FilterUnchanged, which is given when the settings
  // are known to leave the frame as it is.
  EXPECT_TRUE(std::holds_alternative<FilterNotResident>(plan(R"({"effectType":"threshold"})")));
  EXPECT_TRUE(std::holds_alternative<FilterNotResident>(
      plan(R"({"effectType":"posterize","posterizeLevels":1})")));
  EXPECT_TRUE(std::holds_alternative<FilterNotResident>(plan(R"({})")));
  EXPECT_TRUE(std::holds_alternative<FilterNotResident>(plan(R"({"effectType":"hue"})")));
  EXPECT_TRUE(std::holds_alternative<FilterUnchanged>(
      plan(R"({"effectType":"gaussian_blur","sigma":0.1})")));
  EXPECT_TRUE(
      std::holds_alternative<FilterUnchanged>(plan(R"({"effectType":"sharpen","amount":0})")));

  const auto g = std::get<FilterSeparablePlan>(plan(R"({"effectType":"gaussian_blur","sigma":1})"));
  EXPECT_EQ(g.radius, 3u);
  EXPECT_EQ(g.weights, runtime::gaussian_kernel_1d(3));
  EXPECT_EQ(std::get<FilterSeparablePlan>(plan(R"({"effectType":"blur"})")).radius, 5u);
  const auto box = std::get<FilterSeparablePlan>(plan(R"({"effectType":"box_blur"})"));
  // The default radius of 3 gives 2 x 3 + 1 = 7 equal taps that sum to 1.
  EXPECT_EQ(box.weights, std::vector<float>(7, 1.0f / 7.0f));
  // The threshold is held to the byte range, so 999 becomes 255, and amount is a percentage, so
  // 150 becomes 1.5.
  const auto sharp =
      std::get<FilterUnsharpPlan>(plan(R"({"effectType":"sharpen","amount":150,"threshold":999})"));
  EXPECT_EQ(sharp.radius, 2u);  // 0.3 % of 600 = 1.8 px, rounded
  EXPECT_EQ(sharp.threshold, 255);
  EXPECT_FLOAT_EQ(sharp.amount, 1.5f);
}

TEST(FilterArms, DispatchReachesBothEffects) {
  const Bytes px{10, 10, 10, 255, 128, 128, 128, 7};
  // The request stores only a pointer to the parameters, so each parsed value is a named local
  // that outlives the dispatch calls using it.
  const json::Value solarize = json::Value::parse(R"({"effectType":"solarize"})");
  DispatchRequest req;
  req.effect_type = "filter";
  req.pixels = px;
  req.width = 2;
  req.height = 1;
  req.parameters = &solarize;
  auto out = dispatch_effect(req);
  ASSERT_TRUE(out) << out.error();
  // Red 128 is below 200 and becomes 200 - 128 = 72, while alpha 7 passes through.
  EXPECT_EQ(out->pixels, (Bytes{190, 10, 10, 255, 72, 128, 128, 7}));
  EXPECT_EQ(out->width, 2u);

  // An absent effectType runs the legacy correction (here neutral).
  const json::Value none = json::Value::object();
  req.parameters = &none;
  ASSERT_TRUE(dispatch_effect(req));
  EXPECT_EQ(dispatch_effect(req)->pixels, px);

  const json::Value bad = json::Value::parse(R"({"radius":"x"})");
  req.parameters = &bad;
  auto failed = dispatch_effect(req);
  ASSERT_FALSE(failed);
  // Only the prefix is compared, which leaves the parser free to word the rest.
  EXPECT_TRUE(failed.error().starts_with("Invalid filter parameters: ")) << failed.error();

  const json::Value ic = json::Value::parse(R"({"exposure":{"exposure":1}})");
  req.effect_type = "image_correction";
  req.parameters = &ic;
  auto corrected = dispatch_effect(req);
  ASSERT_TRUE(corrected) << corrected.error();
  // One stop of exposure doubles each colour: 10 becomes 20, and 128 would be 256 but is clamped
  // to 255.
  EXPECT_EQ(corrected->pixels, (Bytes{20, 20, 20, 255, 255, 255, 255, 7}));
  const json::Value ic_bad = json::Value::parse(R"({"exposure":{"exposure":"up"}})");
  req.parameters = &ic_bad;
  auto ic_failed = dispatch_effect(req);
  ASSERT_FALSE(ic_failed);
  EXPECT_TRUE(ic_failed.error().starts_with("Invalid image correction parameters: "))
      << ic_failed.error();
}

}  // namespace
}  // namespace quorvane::effects
