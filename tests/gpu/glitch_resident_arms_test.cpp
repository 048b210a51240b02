// The resident arms of the glitch kinds with GPU passes through execute_effect_resident,
// against the CPU-visible dispatch of the same effects (which runs the same passes first), and
// the cases in which they hand the input back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "core_test_frames.h"
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/resident_dispatch.h"
#include "gpu/glitch/block_sort_pass.h"
#include "gpu/glitch/bloom_mosh_pass.h"
#include "gpu/glitch/data_mosh_pass.h"
#include "gpu/glitch/dc_block_shift_pass.h"
#include "gpu/glitch/sample_hold_pass.h"
#include "gpu/glitch/wavelet_smear_pass.h"
#include "gpu/layer/resident_batch.h"
#include "json/record.h"

namespace quorvane::gpu {
namespace {

using effects::ResidentOutcomeKind;
using testing::ramp_frame;

// Each case runs one effect on the same ramp twice, once resident and once through
// dispatch_effect, and demands equal bytes. The cases marked same must instead return the input
// itself.
TEST(GlitchResidentArms, MatchTheDispatchedEffectsOrHandTheInputBack) {
  auto ctx = testing::require_context();
  ASSERT_TRUE(ctx);
  // Neither side is a multiple of the block sizes 4, 6 and 8 used below, so the frame cannot be
  // cut into whole blocks: with blocks of 8, 53 = 6 * 8 + 5 and 39 = 4 * 8 + 7.
  const uint32_t w = 53, h = 39;
  const auto frame = ramp_frame(w, h);
  constexpr auto made = ResidentOutcomeKind::frame;
  constexpr auto same = ResidentOutcomeKind::unchanged;
  // One row of the table: the effect type and its JSON parameters, which go to both paths, and the
  // outcome kind the resident path has to report.
  struct Case {
    const char* type;
    const char* params;
    ResidentOutcomeKind kind;
  };
  // The rows marked same have a zero in the parameter that drives the effect (moshIterations,
  // iterations or amount), so there is nothing to draw. Every other row has to make a new frame.
  const Case cases[] = {
      {"data_corruption", R"({"effectType":"sample_hold","holdAngle":30,"holdDecay":0.3})", made},
      {"data_corruption", R"({"effectType":"block_sort","blockSortSize":8,"blockSortSizeUnit":"px","sortMode":"shuffle"})", made},
      {"data_corruption", R"({"effectType":"dc_block_shift","dcBlockSize":4,"dcBlockSizeUnit":"px","errorRate":0.5,"errorStrength":0.5})", made},
      {"data_corruption", R"({"effectType":"wavelet_smear"})", made},
      {"data_corruption", R"({"effectType":"data_mosh","moshIterations":5,"motionAmount":2,"motionAmountUnit":"px"})", made},
      {"data_corruption", R"({"effectType":"data_mosh","moshIterations":0})", same},
      {"distortion", R"({"effectType":"bloom_mosh","iterations":4,"amount":1.5,"amountUnit":"px","bloomDecay":0.03})", made},
      {"distortion", R"({"effectType":"bloom_mosh","iterations":4,"amount":0})", same},
      {"distortion", R"({"effectType":"block_mosh","iterations":3,"blockSize":6,"blockSizeUnit":"px"})", made},
      {"distortion", R"({"effectType":"block_mosh","iterations":0})", same},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    // Both requests below hold a pointer to this value, so it has to outlive the two calls. It is
    // parsed once, which also ensures that both paths see identical parameters.
    const json::Value params = json::parse(c.params).value();
    // A fresh upload for each case keeps the cases independent of each other. The shared pointer
    // stays in scope because its address is compared with the returned frame's buffer further
    // down.
    auto input = std::make_shared<const LayerBuffer>(upload_layer_buffer(*ctx, frame));
    effects::ResidentRequest req;
    req.effect_type = c.type;
    req.input = effects::resident_frame_of(input, w, h);
    req.parameters = &params;
    auto out = effects::execute_effect_resident(req);
    // The result has to be checked before out->kind is read, since an outcome that holds an error
    // has no value to look at. A failed ASSERT leaves the whole test, so the remaining cases do
    // not run.
    ASSERT_TRUE(out) << out.error();
    ASSERT_EQ(out->kind, c.kind);
    if (c.kind == same) {
      // The addresses are compared, not the pixels: an equal copy would fail here, because an
      // effect with nothing to do must hand back the very buffer it was given.
      EXPECT_EQ(effects::layer_buffer_of(out->frame), input.get());
      continue;
    }
    const LayerBuffer* b = effects::layer_buffer_of(out->frame);
    ASSERT_NE(b, nullptr);
    // The readback takes the buffer's full size, so the comparison below covers the whole frame,
    // row by row, as plain RGBA8 bytes.
    auto resident = read_back_layer_buffer(*ctx, *b, b->size(), w, h);
    ASSERT_TRUE(resident.has_value());
    // The second path starts from the CPU pixels the upload was made from, so a difference in the
    // results cannot come from the input.
    effects::DispatchRequest cpu_req;
    cpu_req.effect_type = c.type;
    cpu_req.pixels = frame;
    cpu_req.width = w;
    cpu_req.height = h;
    cpu_req.parameters = &params;
    auto visible = effects::dispatch_effect(cpu_req);
    ASSERT_TRUE(visible) << visible.error();
    // Equality is exact here, with no tolerance per channel: the two paths are expected to run the
    // same passes on the same input.
    EXPECT_EQ(visible->pixels, *resident);
    // Without this check two paths that both left the picture alone would agree and pass. A case
    // marked made has to change at least one byte.
    EXPECT_NE(*resident, frame);
  }
}

// In the walk's open batch an earlier pass may not have run yet: an arm on its output submits
// the batch before its own encoders, so it reads the earlier pass's result.
TEST(GlitchResidentArms, ArmsAfterAnUnsubmittedPassReadItsOutput) {
  // Each effect runs after a dither twice: first with every step on its own, which gives the
  // expected bytes, then with both steps in one open batch. The results must match exactly.
  auto ctx = testing::require_context();
  ASSERT_TRUE(ctx);
  const uint32_t w = 37, h = 23;
  const auto frame = ramp_frame(w, h);
  // Three levels change the ramp strongly, so an effect that read the buffer before the dither had
  // run would start from clearly different pixels.
  const json::Value dither = json::parse(R"({"effectType":"dither","method":"ordered","levels":3})").value();
  const std::pair<const char*, const char*> cases[] = {
      {"data_corruption", R"({"effectType":"sample_hold","holdAngle":30})"},
      {"data_corruption", R"({"effectType":"block_sort","blockSortSize":8,"blockSortSizeUnit":"px"})"},
      {"data_corruption", R"({"effectType":"dc_block_shift","dcBlockSize":4,"dcBlockSizeUnit":"px","errorRate":0.5})"},
      {"data_corruption", R"({"effectType":"wavelet_smear"})"},
      {"data_corruption", R"({"effectType":"data_mosh","moshIterations":3,"motionAmount":2,"motionAmountUnit":"px"})"},
      {"distortion", R"({"effectType":"bloom_mosh","iterations":3,"amount":1.5,"amountUnit":"px"})"},
  };
  // A null batch makes the call stand alone, and a batch pointer lets the pass be recorded into
  // it. The lambda returns a value, so it reports with EXPECT (ASSERT needs a void function) and
  // gives back an empty frame on error.
  const auto run = [&](const char* type, const json::Value& params, effects::ResidentFrame input,
                       ResidentBatch* batch) {
    effects::ResidentRequest req;
    req.effect_type = type;
    req.input = std::move(input);
    req.parameters = &params;
    req.batch = batch;
    auto out = effects::execute_effect_resident(req);
    EXPECT_TRUE(out && out->kind == ResidentOutcomeKind::frame);
    return out ? out->frame : effects::ResidentFrame{};
  };
  // A frame without a layer buffer yields an empty vector, so a failed run shows up as a mismatch
  // with real pixels instead of a null dereference.
  const auto bytes = [&](const effects::ResidentFrame& f) {
    const LayerBuffer* b = effects::layer_buffer_of(f);
    return b == nullptr ? std::vector<uint8_t>() : read_back_layer_buffer(*ctx, *b, b->size(), w, h).value();
  };
  // Every call uploads the ramp anew, so the batched dither does not share its input buffer with
  // the one made outside a batch.
  const auto source = [&] {
    return effects::resident_frame_of(std::make_shared<const LayerBuffer>(upload_layer_buffer(*ctx, frame)), w, h);
  };
  // This dither runs without a batch and serves as the input of every expected result, so it is
  // made once, ahead of the loop.
  const effects::ResidentFrame dithered = run("texture", dither, source(), nullptr);
  for (const auto& [type, text] : cases) {
    SCOPED_TRACE(text);
    const json::Value params = json::parse(text).value();
    const auto expected = bytes(run(type, params, dithered, nullptr));
    ResidentBatch batch;
    const effects::ResidentFrame first = run("texture", dither, source(), &batch);
    // The count has to be 0 at this point, which proves that the dither is still waiting in the
    // batch. Had it been submitted already, the next step would read finished pixels and the test
    // would show nothing about order.
    ASSERT_EQ(batch.submissions, 0u);
    const effects::ResidentFrame second = run(type, params, first, &batch);
    // Work may still sit in the batch after the second effect, so it is submitted before the
    // readback. Reading first could return a buffer whose passes had not run.
    submit_resident_batch(*ctx, batch);
    EXPECT_EQ(bytes(second), expected);
  }
}

// The glitch programs are rows of the pipeline table: every pass is kept in the one registry
// under "<key>.<pass>" (or "<key>" for a single pipeline), the passes' getters hand out those
// records, and the rows sit in the creation order of the tables.
TEST(GlitchResidentArms, GlitchProgramsAreRowsOfThePipelineTable) {
  // Needed first: the pipelines are built on the shared device, so without a context the checks
  // below would only repeat the same failure.
  ASSERT_TRUE(testing::require_context());
  auto registry = shared_gpu_pipelines();
  ASSERT_TRUE(registry.has_value()) << registry.error();
  const auto& kept = (*registry)->pass_programs;
  // Gives the raw pointer of a kept program, or null when the key is absent. The checks below
  // compare these pointers, so they test that getter and registry share one object, not merely
  // equal ones.
  const auto record = [&](std::string_view key) {
    auto it = kept.find(key);
    return it == kept.end() ? nullptr : it->second.get();
  };
  // An empty pass list stands for a program with a single pipeline, kept under the bare key.
  // Otherwise the names are joined with a dot: "bloom_mosh" and "build" give "bloom_mosh.build".
  const std::pair<std::string_view, std::vector<std::string_view>> rows[] = {
      {"bloom_mosh", {"build", "mean_source", "mean_sums", "step"}},
      {"data_mosh", {"build", "step"}},
      {"dc_block_shift", {"line_totals", "carry_scan", "scan", "recompose"}},
      {"block_sort", {}},
      {"wavelet_smear", {"load", "fwd_row", "fwd_col", "smear", "inv_col", "inv_row", "store"}},
      {"sample_hold", {}}};
  for (const auto& [key, passes] : rows) {
    SCOPED_TRACE(std::string(key));
    EXPECT_EQ((*registry)->group_error(key), "");
    if (passes.empty()) EXPECT_NE(record(key), nullptr);
    for (std::string_view pass : passes) {
      EXPECT_NE(record(std::string(key) + "." + std::string(pass)), nullptr) << pass;
    }
  }
  // Passes with a layout each: the two mosh programs' layouts differ per pass.
  auto bloom = bloom_mosh::shared_bloom_mosh_pipelines();
  ASSERT_TRUE(bloom) << bloom.error();
  EXPECT_EQ(bloom->build.get(), record("bloom_mosh.build"));
  EXPECT_EQ(bloom->step.get(), record("bloom_mosh.step"));
  // Two different layout objects show that a bind group for one pass has to be made from that
  // pass's own layout.
  EXPECT_NE(bloom->build->layout.get(), bloom->step->layout.get());
  EXPECT_NE(bloom->mean_source->layout.get(), bloom->mean_sums->layout.get());
  auto mosh = data_mosh::shared_data_mosh_pipelines();
  ASSERT_TRUE(mosh) << mosh.error();
  EXPECT_EQ(mosh->step.get(), record("data_mosh.step"));
  EXPECT_NE(mosh->build->layout.get(), mosh->step->layout.get());
  // Passes sharing one layout.
  auto dc = shared_dc_block_shift_pipelines();
  ASSERT_TRUE(dc) << dc.error();
  EXPECT_EQ(dc->recompose.get(), record("dc_block_shift.recompose"));
  // Here the same layout object serves both passes, so bind groups made from it fit either one.
  EXPECT_EQ(dc->scan->layout.get(), dc->recompose->layout.get());
  auto smear = shared_wavelet_smear_pipelines();
  ASSERT_TRUE(smear) << smear.error();
  EXPECT_EQ(smear->store.get(), record("wavelet_smear.store"));
  EXPECT_EQ(shared_block_sort_pipeline()->get(), record("block_sort"));
  EXPECT_EQ(shared_sample_hold_pipeline()->get(), record("sample_hold"));

  const auto table = effect_group_table();
  // For an absent key find_if returns the end, so the position equals table.size(). The loop below
  // tests for that value before it compares any order.
  const auto position = [&](std::string_view key) {
    return std::find_if(table.begin(), table.end(),
                        [&](const EffectGroupRow& row) { return row.key == key; }) -
           table.begin();
  };
  // Across the tables: the modulated diffuse row among the generators', the gradient map after
  // them, bloom mosh after the reaction rows, then the glitch, pixelate, sample and hold and
  // resize rows, then the directional gather and the dither.
  const std::string_view order[] = {"modulation",       "modulated_diffuse", "white_noise_texture",
                                    "gradient_map",     "triangle_resize",   "bloom_mosh",
                                    "data_mosh",        "dc_block_shift",    "block_sort",
                                    "wavelet_smear",    "pixelate",          "sample_hold",
                                    "resize",           "resize.cell",       "dir_gather",
                                    "dither"};
  // Only neighbours are compared, and since the relation is strict that fixes the whole sequence.
  // Other rows may stand between two listed ones.
  for (size_t i = 0; i < std::size(order); ++i) {
    // This has to come before the order check: an absent key has the position table.size(), larger
    // than that of any real row, so an absent "dither" would otherwise pass as the last one.
    ASSERT_LT(position(order[i]), static_cast<std::ptrdiff_t>(table.size())) << order[i];
    if (i > 0) EXPECT_LT(position(order[i - 1]), position(order[i])) << order[i];
  }
}

}  // namespace
}  // namespace quorvane::gpu
