/*
 * Checks the helpers around a render: exact size-mismatch texts, the per-pixel parameter block,
 * the runner that tries an installed GPU function and then follows a failure policy, cancellation
 * by generation, and throttled progress events. The runner tests share a fixture whose frame,
 * block and CPU row kernel go through run_per_pixel_runner. The installed GPU function, the
 * cancellation watermarks and the current progress reporter all outlive a single call, so each
 * test clears them, restores them or starts from their present values.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

#include "effects/runtime/module_frame.h"
#include "effects/runtime/render_progress.h"

namespace quorvane::effects::runtime {
namespace {

TEST(RuntimeFrame, SizeMessages) {
  EXPECT_EQ(size_mismatch_short("Chroma crush", 100, 400),
            "Chroma crush: image size mismatch (100 vs 400)");
  EXPECT_EQ(size_mismatch_long("Bloom Mosh", 7, 2, 3),
            "Bloom Mosh: image size mismatch (expected 24 bytes for 2\u00d73 RGBA, got 7)");
  EXPECT_EQ(size_mismatch_long("Temporal Data Mosh", 7, 2, 3, true),
            "Temporal Data Mosh: image size mismatch (expected 24 bytes for 2x3 RGBA, got 7)");
  EXPECT_EQ(size_mismatch_input("risograph", 5, 1, 2),
            "risograph input size mismatch: expected 8 bytes (1x2 RGBA), got 5");
  // One byte more than 10 x 10 x 4 gives 401 against 400: the length must match exactly, so a
  // longer buffer is refused too.
  auto bad = check_frame_size("3D Shatter", 10 * 10 * 4 + 1, 10, 10);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "3D Shatter: image size mismatch (401 vs 400)");
  // A zero width expects 0 x 7 x 4 = 0 bytes, so an empty buffer passes whatever the height.
  EXPECT_TRUE(check_frame_size("x", 0, 0, 7));
  // The expected length is computed in 64 bits.
  EXPECT_EQ(frame_length(70000, 70000), 70000ull * 70000ull * 4ull);
}

TEST(RuntimeFrame, PerPixelBlockIsZeroedAndSized) {
  PerPixelParams b = make_per_pixel_params(34, 17, 13);
  const auto* words = reinterpret_cast<const uint32_t*>(&b);
  EXPECT_EQ(words[0], 34u);
  EXPECT_EQ(words[1], 17u);
  EXPECT_EQ(words[2], 13u);
  // Words 3 to 39 are bytes 12 to 159, the rest of the block after kernel id, width and height. A
  // parameter nobody sets must read as 0.
  for (size_t i = 3; i < 40; ++i) EXPECT_EQ(words[i], 0u) << i;
  // The two offsets pin the byte layout: adding or resizing a member between them moves params_i
  // away from byte 144.
  EXPECT_EQ(offsetof(PerPixelParams, params_a), 16u);
  EXPECT_EQ(offsetof(PerPixelParams, params_i), 144u);
  uint32_t bits = 0;
  // The seed travels as a bit pattern, not as a number. A numeric conversion would round
  // 0xdeadbeef to a float's 24 significant bits and lose the low ones.
  const float f = seed_bits(0xdeadbeefu);
  std::memcpy(&bits, &f, 4);
  EXPECT_EQ(bits, 0xdeadbeefu);
}

class PerPixelRunnerTest : public ::testing::Test {
protected:
  // The GPU function is shared by the whole process; left installed, it would answer for later
  // tests as well.
  void TearDown() override { install_per_pixel_gpu(nullptr); }
  std::vector<uint8_t> frame = std::vector<uint8_t>(2 * 2 * 4, 10);
  PerPixelParams block = make_per_pixel_params(3, 2, 2);
  // Writes 77 so that CPU output differs from both the input (10) and the fake GPU's result (5).
  RowKernel cpu = [](uint32_t, std::span<uint8_t> row) {
    for (uint8_t& b : row) b = 77;
  };
};

TEST_F(PerPixelRunnerTest, GpuFailurePolicies) {
  // This GPU function fails on every call, so the three runs below differ only in their policy.
  install_per_pixel_gpu(
      [](const PerPixelParams&, std::span<const uint8_t>) -> std::expected<Bytes, std::string> {
        return std::unexpected(std::string("No supported adapters"));
      });
  auto req =
      run_per_pixel_runner({"3D Shatter", GpuFailurePolicy::requires_gpu, {}}, block, frame, 2, 2);
  ASSERT_FALSE(req);
  EXPECT_EQ(req.error(), "3D Shatter requires a GPU adapter: No supported adapters");
  auto disp = run_per_pixel_runner({"Shatter", GpuFailurePolicy::dispatch, {}}, block, frame, 2, 2);
  ASSERT_FALSE(disp);
  EXPECT_EQ(disp.error(), "Shatter: GPU dispatch failed (No supported adapters)");
  // Only the cpu policy turns the GPU failure into a result: the row kernel fills all 16 bytes and
  // the adapter error is dropped.
  auto cpu_out =
      run_per_pixel_runner({"RGB shift", GpuFailurePolicy::cpu, cpu}, block, frame, 2, 2);
  ASSERT_TRUE(cpu_out);
  EXPECT_EQ(*cpu_out, std::vector<uint8_t>(16, 77));
}

TEST_F(PerPixelRunnerTest, GpuResultAndSizeAndEmpty) {
  install_per_pixel_gpu([](const PerPixelParams& b,
                           std::span<const uint8_t> px) -> std::expected<Bytes, std::string> {
    EXPECT_EQ(b.kernel_id, 3u);
    return Bytes(px.size(), 5);
  });
  auto gpu = run_per_pixel_runner({"RGB shift", GpuFailurePolicy::cpu, cpu}, block, frame, 2, 2);
  ASSERT_TRUE(gpu);
  EXPECT_EQ(*gpu, std::vector<uint8_t>(16, 5));
  // The fake GPU would accept 15 bytes and return 15, so the mismatch error shows that the size is
  // checked before the GPU's answer counts.
  std::vector<uint8_t> short_frame(15);
  auto bad =
      run_per_pixel_runner({"RGB shift", GpuFailurePolicy::cpu, cpu}, block, short_frame, 2, 2);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "RGB shift: image size mismatch (15 vs 16)");
  auto empty = run_per_pixel_runner({"RGB shift", GpuFailurePolicy::requires_gpu, {}},
                                    make_per_pixel_params(3, 0, 4), {}, 0, 4);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(RuntimeFrame, Cancellation) {
  EXPECT_FALSE(is_render_cancelled());  // not rendering
  // Watermarks only rise and keep their values between tests, so the generations used here start
  // above both of them.
  const uint64_t base = std::max(cancel_watermark(), superseded_watermark()) + 10;
  {
    RenderGenerationScope render(base + 1, /*exempt=*/false);
    EXPECT_FALSE(is_render_cancelled());
    // A generation equal to the watermark already counts as superseded, not only those below it.
    raise_superseded_watermark(base + 1);
    EXPECT_TRUE(is_render_cancelled());
    {
      RenderGenerationScope exempt(base + 1, /*exempt=*/true);
      EXPECT_FALSE(is_render_cancelled());  // only cancel_render ends an exempt render
      raise_cancel_watermark(base + 1);
      EXPECT_TRUE(is_render_cancelled());
    }
    raise_cancel_watermark(0);  // never lowers
    EXPECT_EQ(cancel_watermark(), base + 1);
  }
  // Leaving the outer scope puts the generation back to 0, which means no render; the raised
  // watermarks then cancel nothing.
  EXPECT_EQ(current_render_generation(), 0u);
  EXPECT_FALSE(is_render_cancelled());
  EXPECT_EQ(render_cancelled_error("data_mosh cancelled before field build"),
            "RENDER_CANCELLED:data_mosh cancelled before field build");
}

TEST(RuntimeProgress, ThrottlesAndNests) {
  auto events = std::make_shared<std::vector<json::Value>>();
  RenderProgressReporter root;
  root.generation = 7;
  root.effect_index = 2;
  root.effect_total = 5;
  root.emitter = std::make_shared<const ProgressEmitter>(
      [events](std::string_view name, const json::Value& payload) {
        EXPECT_EQ(name, "quorvane:render-progress");
        events->push_back(payload);
      });
  // The last emission is dated ahead of the clock before each small step, so the 33 ms rule
  // cannot fire however long this thread is held off the processor: the steps are judged by
  // their movement alone.
  const auto hold_time_rule = [&root] {
    root.last_emission = std::chrono::steady_clock::now() + std::chrono::hours(1);
  };
  // 0.0 is sent as the first value, 0.01 and 0.02 have moved less than 0.05 since then, and 1.0
  // has moved enough: two events from four calls.
  for (float f : {0.0f, 0.01f, 0.02f, 1.0f}) {
    emit_render_progress(root, f);
    hold_time_rule();
  }
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ((*events)[0]["effectValue"], 0.0);
  EXPECT_EQ((*events)[1]["effectValue"], 1.0);
  EXPECT_EQ((*events)[1]["generation"], 7);
  EXPECT_TRUE((*events)[1]["effectName"].is_null());
  // The value compared is the last one sent, 1.0, so 0.99 is a move of 0.01.
  EXPECT_FALSE(emit_render_progress(root, 0.99f));  // within 0.05 and 33 ms
  // 40 ms after the last emission, the same small step is sent.
  root.last_emission = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_TRUE(emit_render_progress(root, 0.99f));

  // The parent's own position (2 of 5) becomes the ancestor entry, and the child starts without an
  // index of its own.
  RenderProgressReporter child = push_progress_scope(root, "group-a");
  ASSERT_EQ(child.ancestors.size(), 1u);
  EXPECT_EQ(child.ancestors[0].containerId, "group-a");
  EXPECT_EQ(child.ancestors[0].indexInContainer, 2u);
  EXPECT_EQ(child.ancestors[0].totalInContainer, 5u);
  EXPECT_FALSE(child.effect_index);
  RenderProgressReporter grandchild = push_progress_scope(child, "group-b");
  ASSERT_EQ(grandchild.ancestors.size(), 2u);
  EXPECT_EQ(grandchild.ancestors[1].indexInContainer, 1u);  // absent index counts as 1

  // A sub-range narrows the installed reporter and is undone by its guard.
  RenderProgressReporter ranged = root;
  ranged.range_start = 0.2f;
  ranged.range_end = 0.6f;
  // The scope holds a pointer to ranged, so ranged has to stay alive until restore_progress_scope
  // runs.
  ProgressScope scope = open_progress_scope(&ranged);
  {
    // Fractions apply to the parent's range 0.2 to 0.6: 0.5 gives 0.2 + 0.5 x 0.4 = 0.4, and 2.0
    // is held to 1, giving 0.6.
    ProgressSubrange sub(0.5f, 2.0f);
    ASSERT_NE(sub.context(), nullptr);
    EXPECT_EQ(current_progress_reporter(), sub.context());
    EXPECT_FLOAT_EQ(sub.context()->range_start, 0.4f);
    EXPECT_FLOAT_EQ(sub.context()->range_end, 0.6f);
  }
  EXPECT_EQ(current_progress_reporter(), &ranged);
  restore_progress_scope(scope);
  EXPECT_EQ(current_progress_reporter(), nullptr);
  // With no reporter installed there is nothing to narrow, so the sub-range has no context.
  ProgressSubrange none(0.0f, 1.0f);
  EXPECT_EQ(none.context(), nullptr);
}

}  // namespace
}  // namespace quorvane::effects::runtime
