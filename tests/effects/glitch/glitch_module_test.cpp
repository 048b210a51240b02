/*
 * Drives the glitch effects by two routes: directly through their apply_ and run_ functions, and
 * through dispatch_effect with a JSON record. The direct tests pin the size-mismatch texts, the
 * settings at which an effect must return its input unchanged, and repeatable output. The cancel
 * tests raise a watermark shared between threads and read from the error where a render stopped.
 * The dispatch tests pair an umbrella type with an effectType key and check the output or the
 * start of the error. Several expectations depend on whether the process has a GPU.
 */
#include "effects/glitch/glitch_module.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "effects/glitch/glitch_gpu.h"
#include "effects/glitch/glitch_resolve.h"
#include "effects/glitch/glitch_test_frames.h"
#include "effects/runtime/module_frame.h"
#include "gpu/context/gpu_context.h"
#include "json/value.h"

namespace quorvane::effects {
namespace {

using glitch::test::flat_frame;
using glitch::test::ramp_frame;
namespace rt = runtime;

json::Value parse(const char* text) {
  return json::Value::parse(text);
}

// The request holds the address of params and a view of the pixels, so both must outlive this
// call. Callers may still pass parse(...) directly: the temporary lives until the end of the
// caller's full expression, after dispatch_effect has returned.
std::expected<CpuFrame, std::string> dispatch(std::string_view type, const json::Value& params,
                                              std::span<const uint8_t> pixels, uint32_t w,
                                              uint32_t h) {
  DispatchRequest req;
  req.effect_type = type;
  req.pixels = pixels;
  req.width = w;
  req.height = h;
  req.parameters = &params;
  return dispatch_effect(req);
}

TEST(GlitchModule, SizeMessages) {
  const std::vector<uint8_t> short_frame(100);
  EXPECT_EQ(apply_chroma_crush(short_frame, 10, 10, {}).error(),
            "Chroma crush: image size mismatch (100 vs 400)");
  EXPECT_EQ(run_posterize_glitch(short_frame, 10, 10, {}).error(),
            "Posterize glitch: image size mismatch (100 vs 400)");
  EXPECT_EQ(run_sixteen_bit_grid(short_frame, 10, 10, {}).error(),
            "16-bit Grid: image size mismatch (100 vs 400)");
  EXPECT_EQ(apply_teletext(short_frame, 10, 10, {}).error(),
            "Teletext: image size mismatch (100 vs 400)");
  EXPECT_EQ(apply_sample_hold(short_frame, 10, 10, {}).error(),
            "Sample & hold: image size mismatch (100 vs 400)");
  // 10 * 10 * 4 = 400 bytes are needed, so this is one byte short: the length must match exactly.
  // Data mosh also puts the frame size in its message, unlike the five above.
  const std::vector<uint8_t> odd(399);
  EXPECT_EQ(apply_data_mosh(odd, 10, 10, {}).error(),
            "Data Mosh: image size mismatch (expected 400 bytes for 10\u00d710 RGBA, got 399)");
}

TEST(GlitchModule, WithoutGpuSixteenBitGridFailsWhilePosterizeRenders) {
  const auto src = ramp_frame(17, 13);
  auto grid = run_sixteen_bit_grid(src, 17, 13, {});
  ASSERT_FALSE(grid);
  EXPECT_TRUE(grid.error().starts_with("16-bit Grid requires a GPU adapter: ")) << grid.error();
  auto poster = run_posterize_glitch(src, 17, 13, {});
  ASSERT_TRUE(poster) << poster.error();
  EXPECT_EQ(*poster, glitch::posterize_glitch_kernel(src, 17, 13,
                                                     glitch::resolve_posterize_glitch({})));
  // Width 0 needs 0 * 5 * 4 = 0 bytes, so the empty input has the right size and an empty frame
  // comes back before the GPU is asked for.
  EXPECT_TRUE(run_sixteen_bit_grid({}, 0, 5, {}).value().empty());
  EXPECT_EQ(apply_teletext(src, 17, 13, {}).value(),
            glitch::teletext_kernel(src, 17, 13, glitch::resolve_teletext({}, 17, 13)));
}

TEST(GlitchModule, DcBlockShiftWithoutErrorsIsTheInput) {
  const auto src = ramp_frame(17, 13);
  DcBlockShiftParameters p;
  p.errorRate = 0;
  EXPECT_EQ(apply_dc_block_shift(src, 17, 13, p).value(), src);
  p.errorRate = 1;
  p.errorStrength = 0;
  EXPECT_EQ(apply_dc_block_shift(src, 17, 13, p).value(), src);
  p.errorStrength = 0.5f;
  const auto out = apply_dc_block_shift(src, 17, 13, p).value();
  EXPECT_NE(out, src);
  // Starting at 3 and stepping by 4 visits the alpha bytes alone: colour may shift, alpha may not.
  for (size_t i = 3; i < out.size(); i += 4) EXPECT_EQ(out[i], src[i]);
}

TEST(GlitchModule, DataMoshIdentitiesAndDeterminism) {
  const auto src = ramp_frame(33, 21);
  DataMoshParameters p;
  p.moshIterations = 0;
  EXPECT_EQ(apply_data_mosh(src, 33, 21, p).value(), src);
  p.moshIterations = 12;
  // The steps run, but with neither motion nor resets they have nothing to change. iframeRate is
  // 0.04 by default, so it has to be zeroed as well.
  p.motionAmount = 0;
  p.iframeRate = 0;
  EXPECT_EQ(apply_data_mosh(src, 33, 21, p).value(), src);
  p.motionAmount = 3;
  p.motionAmountUnit = "px";
  // A trail of 1 must give back the input even with 3 px of motion. The scale runs opposite to
  // bloom mosh, where trailStrength 0 is the identity.
  p.trail = 1;
  EXPECT_EQ(apply_data_mosh(src, 33, 21, p).value(), src);
  p.trail = 0.1f;
  p.iframeRate = 0.05f;
  const auto a = apply_data_mosh(src, 33, 21, p).value();
  EXPECT_NE(a, src);
  // Same input and same seed, same bytes: nothing may carry over from one call to the next.
  EXPECT_EQ(apply_data_mosh(src, 33, 21, p).value(), a);
  p.seed = 9;
  EXPECT_NE(apply_data_mosh(src, 33, 21, p).value(), a);
  // A flat frame stays flat: nothing moves, resets bring back the same colour.
  const auto flat = flat_frame(33, 21, 12, 34, 56);
  EXPECT_EQ(apply_data_mosh(flat, 33, 21, p).value(), flat);
}

TEST(GlitchModule, BloomMoshIdentitiesAndDecay) {
  const auto src = ramp_frame(33, 21);
  BloomMoshParameters p;
  p.iterations = 0;
  EXPECT_EQ(apply_bloom_mosh(src, 33, 21, p).value(), src);
  p.iterations = 6;
  p.trailStrength = 0;  // the dragged sample has no weight
  EXPECT_EQ(apply_bloom_mosh(src, 33, 21, p).value(), src);
  p.trailStrength = 1;
  p.mode = "perlin";
  p.amount = 2;
  p.amountUnit = "px";
  const auto moved = apply_bloom_mosh(src, 33, 21, p).value();
  EXPECT_NE(moved, src);
  EXPECT_EQ(apply_bloom_mosh(src, 33, 21, p).value(), moved);
  // Without flow depth the noise field does not depend on the flow.
  p.flow = 0.3f;
  EXPECT_EQ(apply_bloom_mosh(src, 33, 21, p).value(), moved);
  // A flat frame has no gradient: nothing moves; with decay every channel nears the mean luma
  // until a 5 % step rounds to nothing (within 10 of it).
  const auto flat = flat_frame(16, 8, 200, 40, 90);
  BloomMoshParameters g;
  EXPECT_EQ(apply_bloom_mosh(flat, 16, 8, g).value(), flat);
  g.bloomDecay = 1;  // sent as 0.05
  // The widest gap is 200 - 94 = 106. Without rounding, 106 * 0.95^n drops below 10 at about n =
  // 47, so 200 steps reach the point where the colour stands still.
  g.iterations = 200;
  const auto decayed = apply_bloom_mosh(flat, 16, 8, g).value();
  // 59.8 + 23.48 + 10.26 = 93.54, and adding 0.5 before the cut to int rounds it to 94.
  const int mean = int(0.299 * 200 + 0.587 * 40 + 0.114 * 90 + 0.5);
  for (size_t i = 0; i < decayed.size(); i += 4) {
    // 0.05 * 10 = 0.5 is the smallest step that still rounds to 1; at a smaller gap a channel
    // stops short of 94. Alpha takes no part and stays 255.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(decayed[i + c], mean, 10);
    EXPECT_EQ(decayed[i + 3], 255);
  }
  const std::vector<uint8_t> odd(399);
  EXPECT_EQ(apply_wavelet_smear(odd, 10, 10, {}).error(),
            "Wavelet Smear: image size mismatch (expected 400 bytes for 10\u00d710 RGBA, got 399)");
  EXPECT_EQ(apply_block_sort(odd, 10, 10, {}).error(),
            "Block Sort: image size mismatch (expected 400 bytes for 10\u00d710 RGBA, got 399)");
  EXPECT_EQ(apply_bloom_mosh(odd, 10, 10, {}).error(),
            "Bloom Mosh: image size mismatch (expected 400 bytes for 10\u00d710 RGBA, got 399)");
}

// The cancel watermark outlives a single test, so one left raised could cancel renders in later
// tests. GoogleTest runs TearDown even after a failed ASSERT, which a reset at the end of a test
// body would not survive.
class DataMoshCancel : public ::testing::Test {
protected:
  void TearDown() override { rt::reset_render_watermarks_for_tests(); }
};

TEST_F(DataMoshCancel, BeforeTheFieldBuild) {
  const auto src = ramp_frame(8, 8);
  // Generation 5 meets a watermark of 5: an equal number already counts as cancelled.
  rt::RenderGenerationScope scope(5, false);
  rt::raise_cancel_watermark(5);
  EXPECT_EQ(apply_data_mosh(src, 8, 8, {}).error(),
            "RENDER_CANCELLED:data_mosh cancelled before field build");
  EXPECT_EQ(apply_bloom_mosh(src, 8, 8, {}).error(),
            "RENDER_CANCELLED:bloom_mosh cancelled before field build");
  // Block sort asks only before its CPU kernels; a GPU pass renders the frame.
  const auto sorted = apply_block_sort(src, 8, 8, {});
  if (!glitch::block_sort_on_gpu(src, 8, 8, glitch::resolve_block_sort({}, 8, 8))) {
    ASSERT_FALSE(sorted);
    EXPECT_EQ(sorted.error(), "RENDER_CANCELLED:block_sort cancelled");
  } else {
    EXPECT_TRUE(sorted.has_value());
  }
}

TEST_F(DataMoshCancel, BetweenSteps) {
  // A long run cancelled from another thread once it has started: the error names the
  // step it stopped before (or the field build, when the cancel came first).
  const auto src = ramp_frame(640, 360);
  DataMoshParameters p;
  // 200 steps on a 640 x 360 frame give the main thread time to raise the watermark; a short run
  // could finish first and fail the test.
  p.moshIterations = 200;
  std::atomic<bool> started{false};
  std::expected<std::vector<uint8_t>, std::string> result;
  std::thread render([&] {
    rt::RenderGenerationScope scope(7, false);
    // Set only after the scope is open, so the watermark cannot be raised before the render
    // belongs to generation 7.
    started = true;
    result = apply_data_mosh(src, 640, 360, p);
  });
  while (!started) std::this_thread::yield();
  rt::raise_cancel_watermark(7);
  // result is a plain variable written by the other thread; the join makes it well defined to read
  // it here.
  render.join();
  ASSERT_FALSE(result);
  const std::string& e = result.error();
  if (e != "RENDER_CANCELLED:data_mosh cancelled before field build") {
    ASSERT_TRUE(e.starts_with("RENDER_CANCELLED:data_mosh cancelled at step ")) << e;
    // Takes the digits after the last space, so an ending of "at step 17" gives 17.
    EXPECT_LT(std::stoi(e.substr(e.rfind(' ') + 1)), 200);
  }
}

// Every kind reaches its apply function through dispatch: the umbrella row runs, the
// record is read, and a bad record gives the kind's line.
TEST(GlitchDispatch, EveryKindRendersThroughItsUmbrella) {
  struct Row {
    const char* type;
    const char* sub;
    const char* key;  // a number field of the record
    const char* invalid_line;
  };
  const Row rows[] = {
      {"data_corruption", "bit_crush", "redBits", "Invalid bit crush parameters: "},
      {"data_corruption", "bit_plane", "plane", "Invalid bit plane parameters: "},
      {"data_corruption", "posterize_glitch", "rLevels", "Invalid posterize glitch parameters: "},
      {"data_corruption", "hsv_desync", "hueShift", "Invalid HSV desync parameters: "},
      {"data_corruption", "byte_stride", "strideError", "Invalid byte stride parameters: "},
      {"data_corruption", "chroma_crush", "chromaBlock", "Invalid chroma crush parameters: "},
      {"data_corruption", "channel_swap", "bandSize", "Invalid channel swap parameters: "},
      {"data_corruption", "glitch_blocks", "coherence", "Invalid glitch blocks parameters: "},
      {"data_corruption", "broken_scan", "shear", "Invalid broken scan parameters: "},
      {"data_corruption", "rgb_shift", "redOffsetX", "Invalid RGB shift parameters: "},
      {"distortion", "rgb_shift", "redOffsetX", "Invalid RGB shift parameters: "},
      {"data_corruption", "dc_block_shift", "errorRate", "Invalid dc block shift parameters: "},
      {"data_corruption", "spectral_barcode", "barSpacing", "Invalid spectral barcode parameters: "},
      {"data_corruption", "data_mosh", "trail", "Invalid data mosh parameters: "},
      {"data_corruption", "sample_hold", "holdRate", "Invalid sample hold parameters: "},
      {"data_corruption", "teletext", "teletextCellSize", "Invalid teletext parameters: "},
      {"data_corruption", "block_sort", "blockSortSize", "Invalid block sort parameters: "},
      {"data_corruption", "wavelet_smear", "smearAmount", "Invalid wavelet smear parameters: "},
      {"distortion", "bloom_mosh", "trailStrength", "Invalid bloom mosh parameters: "},
      {"texture", "data_mask", "dataMaskScale", "Invalid data mask parameters: "},
      {"texture", "sixteen_bit_grid", "bitGridColumns", "Invalid 16-bit grid parameters: "},
  };
  const auto src = ramp_frame(24, 16);
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.type) + "/" + row.sub);
    // Gives, for example, {"effectType":"bit_plane","seed":3,"intensity":0.9}. Records without a
    // seed or intensity ignore those keys, so one text serves the whole table.
    const json::Value params = parse(
        (std::string(R"({"effectType":")") + row.sub + R"(","seed":3,"intensity":0.9})").c_str());
    auto out = dispatch(row.type, params, src, 24, 16);
    if (std::string_view(row.sub) == "sixteen_bit_grid") {
      ASSERT_FALSE(out);
      EXPECT_TRUE(out.error().starts_with("16-bit Grid requires a GPU adapter: "));
    } else {
      ASSERT_TRUE(out) << out.error();
      EXPECT_EQ(out->pixels.size(), src.size());
      EXPECT_EQ(out->width, 24u);
    }
    // Puts a word in a number field, as in {"effectType":"bit_plane","plane":"many"}. For
    // sixteen_bit_grid too this must give the parameter line and not the adapter line, so the
    // record is read before the GPU is sought.
    const json::Value bad = parse((std::string(R"({"effectType":")") + row.sub + R"(",")" +
                                   row.key + R"(":"many"})")
                                      .c_str());
    auto failed = dispatch(row.type, bad, src, 24, 16);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with(row.invalid_line)) << failed.error();
  }
}

TEST(GlitchDispatch, GpuOnlyKindsFailWithTheirDispatchLine) {
  // The failures are those of a machine without a GPU, whatever this one has.
  setenv("QUORVANE_DISABLE_GPU", "1", 1);
  if (quorvane::gpu::shared_gpu_context())
    GTEST_SKIP() << "the process already holds a GPU context";
  const auto src = ramp_frame(24, 16);
  auto slit = dispatch("slit_scan", parse(R"({"amount":3})"), src, 24, 16);
  ASSERT_FALSE(slit);
  EXPECT_TRUE(slit.error().starts_with("Slit-scan: GPU dispatch failed (")) << slit.error();
  EXPECT_TRUE(slit.error().ends_with(")"));
  // Nothing to draw: a copy, without the GPU.
  EXPECT_EQ(dispatch("slit_scan", parse(R"({"amount":0})"), src, 24, 16).value().pixels, src);
  auto smear = dispatch("distortion", parse(R"({"effectType":"smear"})"), src, 24, 16);
  ASSERT_FALSE(smear);
  EXPECT_TRUE(smear.error().starts_with("Datamosh: GPU dispatch failed (")) << smear.error();
  // 2 * 2 * 4 = 16 bytes are needed and 10 are given. The size error must win over the GPU error,
  // so the length is checked first.
  EXPECT_EQ(run_flow_field(std::vector<uint8_t>(10), 2, 2, {}, true).error(),
            "Datamosh: image size mismatch (10 vs 16)");
  auto blocks = dispatch("distortion", parse(R"({"effectType":"block_mosh"})"), src, 24, 16);
  ASSERT_FALSE(blocks);
  EXPECT_TRUE(blocks.error().starts_with("Block Mosh: GPU dispatch failed (")) << blocks.error();
  EXPECT_EQ(run_block_mosh(std::vector<uint8_t>(10), 2, 2, {}).error(),
            "Block Mosh: image size mismatch (10 vs 16)");
  // No steps: the frame as it was, without the GPU.
  EXPECT_EQ(dispatch("distortion", parse(R"({"effectType":"block_mosh","iterations":0})"), src,
                     24, 16).value().pixels, src);
}

// The one datamosh arm sends the flow-field flag exactly for "flow_field" (the block the
// per-pixel program would receive, captured in place of the program).
TEST(GlitchDispatch, DatamoshArmSetsTheFlowFieldFlag) {
  std::vector<float> modes;
  // The callback keeps a reference to modes, so it must be removed before modes goes out of scope.
  // Returning a copy of the input lets the dispatch succeed.
  rt::install_per_pixel_gpu([&](const rt::PerPixelParams& b, std::span<const uint8_t> px) {
    modes.push_back(b.params_a.x);
    return std::expected<rt::Bytes, std::string>(rt::Bytes(px.begin(), px.end()));
  });
  const auto src = ramp_frame(8, 8);
  // EXPECT and not ASSERT, since an early return here would skip the removal below and leave the
  // callback installed.
  EXPECT_TRUE(dispatch("distortion", parse(R"({"effectType":"flow_field"})"), src, 8, 8));
  EXPECT_TRUE(dispatch("distortion", parse(R"({"effectType":"smear"})"), src, 8, 8));
  rt::install_per_pixel_gpu(nullptr);
  EXPECT_EQ(modes, (std::vector<float>{1.0f, 0.0f}));
}

TEST(GlitchDispatch, DispatchGivesTheApplyResult) {
  const auto src = ramp_frame(24, 16);
  const json::Value params =
      parse(R"({"effectType":"glitch_blocks","intensity":1,"blockMode":"displace","seed":5})");
  // Holds the same three values as the JSON. Members that neither side sets count too, so the
  // reader's defaults must agree with those of the struct.
  GlitchBlocksParameters p;
  p.intensity = 1;
  p.blockMode = "displace";
  p.seed = 5;
  EXPECT_EQ(dispatch("data_corruption", params, src, 24, 16).value().pixels,
            apply_glitch_blocks(src, 24, 16, p).value());
  // data_mask renders under texture, as in the table above. Sub-modes belong to their umbrella,
  // and the error for a wrong pairing names both.
  const json::Value mask = parse(R"({"effectType":"data_mask"})");
  EXPECT_EQ(dispatch("data_corruption", mask, src, 24, 16).error(),
            "Unknown data_corruption sub-mode: data_mask");
}

}  // namespace
}  // namespace quorvane::effects
