// The resident temporal lane on lavapipe against the CPU walk's temporal arms: the kinds
// it takes give the CPU walk's frame with the site history of a temporal context and
// read back only the final frame; the window size; pass-through without history; the
// reader's errors.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>

#include "effects/temporal/temporal_parameters.h"
#include "effects/temporal/temporal_pixel_sort.h"
#include "gpu/layer/pass_support.h"

#include "renderer/resident/resident_walk.h"
#include "renderer/resident/temporal_lane.h"
#include "renderer/stack/stack_normalize.h"
#include "resident_test_effects.h"

namespace quorvane::renderer {
namespace {

using namespace resident_test;

// Width and height differ, so a walk that swapped the axes would fail the comparisons. One frame
// is 19 * 11 * 4 = 836 bytes.
constexpr uint32_t kW = 19;
constexpr uint32_t kH = 11;

// Starts from the same picture the stack's photo gives and adds shift * (1 + i % 7) to each colour
// byte, leaving alpha (every fourth byte) alone. The sum wraps at 256: with shift 41 the largest
// step is 41 * 7 = 287, which adds 31. Different shifts therefore give different frames of the
// same size, so reading the wrong history entry can change the result.
StoredFrame stored(uint8_t shift, uint32_t w = kW, uint32_t h = kH) {
  std::vector<uint8_t> px = picture(w, h);
  for (size_t i = 0; i < px.size(); ++i) {
    if (i % 4 != 3) px[i] = static_cast<uint8_t>(px[i] + shift * (1 + i % 7));
  }
  StoredFrame f;
  f.bytes = share_bytes(std::move(px));
  f.width = w;
  f.height = h;
  return f;
}

// The photo is the source and the temporal effect follows it at order 1. The effect's id `t` is
// what makes its history key `effect:t`, the key the tests fill; a changed id here would leave
// those histories unread.
std::vector<StackItem> temporal_stack(const std::string& type, const qj::Value& params) {
  EffectDescriptor photo;
  photo.id = "photo";
  photo.type = "lut";
  photo.enabled = true;
  photo.parameters = qj::Value::object();
  EffectDescriptor t;
  t.id = "t";
  t.type = type;
  t.enabled = true;
  t.order = 1;
  t.parameters = params;
  return normalize_stack_items({StackItem{photo}, StackItem{t}});
}

// Renders one request through the CPU walk and through the resident walk with equal histories, so
// that the tests can compare frames, error texts and the counts in `stats`.
class TemporalLane : public ::testing::Test {
protected:
  void SetUp() override {
    auto e = shared_resident_env();
    ASSERT_TRUE(e.has_value()) << e.error();
    env = *e;
    // `env` is the fixture's own copy, so the eligibility rule and the pointer to this fixture's
    // `stats` do not reach the shared environment.
    env.eligible = editor_eligible;
    env.stats = &stats;
  }

  StackRenderRequest request(const std::string& type, const qj::Value& params) {
    StackRenderRequest r;
    r.items = temporal_stack(type, params);
    r.width = kW;
    r.height = kH;
    // The same request is rendered more than once, by both walks; with the cache off each render
    // has to produce its own frame.
    r.cache_enabled = false;
    return r;
  }
  // The context is only pointed to, so the caller keeps it alive until its render has returned.
  StackRenderOptions options(TemporalRenderContext* temporal) {
    StackRenderOptions o;
    o.services = &walk_services();
    o.temporal = temporal;
    return o;
  }
  // The histories come by value and are moved into the context, which leaves the caller's copy
  // whole for the other walk.
  std::expected<WalkFrame, std::string> cpu(const StackRenderRequest& r, TemporalHistories h) {
    // The render entry can hand a stack to a registered resident walker; clearing the registration
    // keeps this render on the CPU, as a reference must be.
    register_resident_stack_walker(std::nullopt);
    TemporalRenderContext temporal(std::move(h), 0, false);
    auto out = render_temporal_site_history(r, options(&temporal));
    if (!out) return std::unexpected(out.error());
    return out->frame;
  }
  std::expected<WalkFrame, std::string> resident(const StackRenderRequest& r,
                                                 TemporalHistories h) {
    // Cleared before each render, so the counts a test reads afterwards belong to the latest
    // resident render alone.
    stats = {};
    TemporalRenderContext temporal(std::move(h), 0, false);
    // Calls the resident walk directly, so it does not depend on the registration that `cpu`
    // clears.
    auto out = render_stack_resident(r, options(&temporal), env);
    if (!out) return std::unexpected(out.error());
    return out->frame;
  }

  ResidentEnv env;
  ResidentWalkStats stats;
};

TEST_F(TemporalLane, EveryKindItTakesGivesTheCpuWalksFrame) {
  const char* kinds[] = {"temporal_difference",    "temporal_feedback_warp",
                         "temporal_rgb_delay",     "temporal_pixel_smear",
                         "temporal_freeze_holdout", "temporal_slit_scan",
                         "temporal_long_exposure", "temporal_frame_echo",
                         "temporal_time_shear",    "temporal_phosphor_persistence",
                         "temporal_data_mosh",     "temporal_pixel_sort"};
  int changed = 0;  // kinds whose frame is not the input: the history was read
  for (const char* kind : kinds) {
    SCOPED_TRACE(kind);
    ASSERT_TRUE(resident_temporal_lane_kind(kind));
    TemporalHistories h;
    // Three frames of the input's size with different shifts, so kinds that look further back than
    // one frame have something distinct to read.
    h["effect:t"] = {stored(9), stored(23), stored(41)};
    const auto r = request(kind, qj::Value::object());
    auto a = cpu(r, h);
    ASSERT_TRUE(a.has_value()) << a.error();
    auto b = resident(r, h);
    ASSERT_TRUE(b.has_value()) << b.error();
    ASSERT_EQ(a->bytes->size(), b->bytes->size());
    // Byte for byte, with no tolerance for rounding differences between the GPU and the CPU.
    EXPECT_EQ(*a->bytes, *b->bytes);
    // The stack has two effects but the count is one: only the temporal effect runs on the GPU,
    // while the photo is a CPU source.
    EXPECT_EQ(stats.resident_effects, 1u);
    EXPECT_EQ(stats.downloads, 1u);  // the final frame only
    if (*b->bytes != picture(kW, kH)) ++changed;
  }
  EXPECT_GE(changed, 8) << "too few kinds changed the frame to tell the paths apart";
  // Sharing the `temporal_` prefix is not enough to be taken by the lane. Motion trails are taken
  // too, but have a test of their own for their two forms.
  EXPECT_FALSE(resident_temporal_lane_kind("temporal_echo"));
  EXPECT_TRUE(resident_temporal_lane_kind("temporal_motion_trails"));
}

TEST_F(TemporalLane, MotionTrailsGiveTheCpuWalksFrameWithAndWithoutFeedback) {
  for (bool feedback : {true, false}) {
    SCOPED_TRACE(feedback ? "temporal frames" : "single frame");
    TemporalHistories h;
    h["effect:t"] = {stored(60), stored(23)};
    const auto r = request("temporal_motion_trails",
                           qj::Value{{"usesTemporalFrames", feedback}, {"highlightThreshold", 0.3},
                                     {"length", 20}, {"decay", 0.7}});
    auto a = cpu(r, h);
    ASSERT_TRUE(a.has_value()) << a.error();
    auto b = resident(r, h);
    ASSERT_TRUE(b.has_value()) << b.error();
    EXPECT_EQ(*a->bytes, *b->bytes);
    EXPECT_EQ(stats.resident_effects, 1u);
    // Both forms must alter the picture; otherwise the equality above would also hold for two
    // walks that did nothing.
    EXPECT_NE(*b->bytes, picture(kW, kH));
    // The same request with no history at all: it tells whether the stored frames had any
    // influence on `b`.
    TemporalHistories none;
    auto alone = resident(r, none);
    ASSERT_TRUE(alone.has_value()) << alone.error();
    // The stored frame feeds back only in the temporal form.
    EXPECT_EQ(*alone->bytes != *b->bytes, feedback);
  }
}

TEST_F(TemporalLane, WithoutHistoryTheInputPassesThroughOnTheGpu) {
  for (const char* kind : {"temporal_difference", "temporal_frame_echo"}) {
    SCOPED_TRACE(kind);
    TemporalHistories h;
    h["effect:t"] = {stored(5, kW + 1, kH)};  // another size: no previous frame, no window
    const auto r = request(kind, qj::Value::object());
    auto a = cpu(r, h);
    ASSERT_TRUE(a.has_value()) << a.error();
    auto b = resident(r, h);
    ASSERT_TRUE(b.has_value()) << b.error();
    EXPECT_EQ(*a->bytes, *b->bytes);
    EXPECT_EQ(*b->bytes, picture(kW, kH));
    // A pass-through still counts as an effect the resident walk handled, even though no pixel
    // changed.
    EXPECT_EQ(stats.resident_effects, 1u);
  }
}

TEST_F(TemporalLane, ReaderErrorsAreTheCpuWalksTexts) {
  // A string where the reader expects a number. The history is valid, so the parameters are the
  // only cause of the failure.
  const qj::Value bad = qj::Value{{"threshold", "high"}};
  const auto r = request("temporal_difference", bad);
  TemporalHistories h;
  h["effect:t"] = {stored(3)};
  auto a = cpu(r, h);
  auto b = resident(r, h);
  ASSERT_FALSE(a.has_value());
  ASSERT_FALSE(b.has_value());
  EXPECT_TRUE(b.error().starts_with("Invalid temporal difference parameters: ")) << b.error();
  EXPECT_EQ(a.error(), b.error());
}

TEST(TemporalWindow, CountsMatchingFramesAmongTheFirstSixteen) {
  std::vector<StoredFrame> twenty(20, stored(1));
  EXPECT_EQ(temporal_window_size(twenty, kW, kH), 16u);
  // A frame of the wrong size is skipped and does not end the count: the second frame is 19x12,
  // yet the third is still counted.
  std::vector<StoredFrame> mixed = {stored(1), stored(2, kW, kH + 1), stored(3)};
  StoredFrame short_bytes = stored(4);
  // The declared size stays 19x11 but the data is 832 bytes instead of 836, so matching dimensions
  // alone do not make a frame usable. Of the four frames in `mixed`, two count.
  short_bytes.bytes = share_bytes(std::vector<uint8_t>(size_t{kW} * kH * 4 - 4, 0));
  mixed.push_back(short_bytes);
  EXPECT_EQ(temporal_window_size(mixed, kW, kH), 2u);
  EXPECT_EQ(temporal_window_size({}, kW, kH), 0u);
}

// The batch rules of the kinds that record more than one pass: the passes are added to the
// count, and a count of 32 or more submits the batch.
TEST_F(TemporalLane, MultiPassKindsCountTheirPassesAndSubmitAtThirtyTwo) {
  // `before` is the batch's pass count when the lane is called and `after` the count when it
  // returns. Data mosh adds 2, so 29 becomes 31 and stays open, while 30 reaches 32 and is
  // submitted, which sets the count back to 0. The sort at 8 px adds 5: 26 gives 31, 27 gives 32.
  struct Case {
    const char* type;
    qj::Value params;
    uint32_t before;
    uint32_t after;  // 0: submitted
  };
  const qj::Value sort_8px = qj::Value{{"interval", 8}, {"intervalUnit", "px"}};
  const Case cases[] = {
      {"temporal_data_mosh", qj::Value::object(), 29, 31},
      {"temporal_data_mosh", qj::Value::object(), 30, 0},
      {"temporal_pixel_sort", sort_8px, 0, 5},
      {"temporal_pixel_sort", sort_8px, 26, 31},
      {"temporal_pixel_sort", sort_8px, 27, 0},
      {"temporal_difference", qj::Value::object(), 31, 0},
  };
  const std::vector<StoredFrame> history = {stored(17)};
  const gpu::LayerFrame input = gpu::layer_frame_from_cpu_pixels(share_bytes(picture(kW, kH)), kW, kH);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " from " + std::to_string(c.before));
    gpu::ResidentBatch batch;
    (void)gpu::resident_batch_encoder(*env.context, batch);
    // Set by hand once the encoder is open, so a case can start just below the limit without
    // recording that many real passes.
    batch.pass_count = c.before;
    TemporalLaneHistory h;
    h.stored = history;
    auto out = run_resident_temporal_lane(c.type, c.params, input, h, *env.context, batch,
                                          [&] { return gpu::ensure_gpu_resident(input, *env.context); });
    ASSERT_TRUE(out.has_value()) << out.error();
    // The outer result carries errors; the inner optional tells whether the lane took the effect.
    // Both have to hold before the counts mean anything.
    ASSERT_TRUE(out->has_value());
    EXPECT_EQ(batch.pass_count, c.after);
    EXPECT_EQ(batch.submissions, c.after == 0 ? 1u : 0u);
    // Cases that ended below 32 still hold recorded passes; they are submitted here before the
    // batch goes out of scope.
    gpu::submit_resident_batch(*env.context, batch);
  }
  // The expected values follow 2 + ceil(log2(n)) for an interval of n pixels: 8 gives 2 + 3 = 5, 9
  // needs one more doubling and gives 6, and 400 gives 2 + 9 = 11.
  for (auto [n, passes] : {std::pair{1u, 2u}, {2u, 3u}, {8u, 5u}, {9u, 6u}, {400u, 11u}}) {
    EXPECT_EQ(temporal_pixel_sort_pass_count(n), passes) << n;
  }
}

// A frame whose bytes fit one storage binding while the sort's chunk bounds (eight bytes a
// pixel) do not is left to the general path, which reports the size, instead of being
// recorded into a pass the device rejects.
TEST_F(TemporalLane, PixelSortBoundsBeyondOneStorageBindingLeaveTheLane) {
  const uint64_t limit = gpu::largest_storage_binding(*env.context);
  const uint32_t w = 4096;
  // The smallest height at which eight bytes a pixel exceed the limit. With a limit of 134217728
  // bytes, 134217728 / 32768 + 1 = 4097 rows: the bounds need 134250496 bytes, while the frame's
  // 67125248 still fit.
  const auto h = static_cast<uint32_t>(limit / (uint64_t{8} * w) + 1);
  // The case needs a frame that fits the binding by itself. The second condition keeps the CPU
  // allocations bounded: at a limit of 2^28 bytes the input and the stored frame already take
  // about 128 MiB each.
  if (uint64_t{w} * h * 4 > limit || limit > (uint64_t{1} << 28)) {
    GTEST_SKIP() << "the device's storage binding of " << limit << " bytes is too large";
  }
  const gpu::LayerFrame input = gpu::layer_frame_from_cpu_pixels(
      share_bytes(std::vector<uint8_t>(size_t{w} * h * 4, 200)), w, h);
  const qj::Value sort = qj::Value{{"interval", 8}, {"intervalUnit", "px"}};
  // The history matches the input's size, so a missing previous frame cannot be the reason the
  // lane declines.
  const std::vector<StoredFrame> history = {stored(5, w, h)};
  TemporalLaneHistory h_general;
  h_general.stored = history;
  gpu::ResidentBatch batch;
  auto out =
      run_resident_temporal_lane("temporal_pixel_sort", sort, input, h_general, *env.context, batch,
                                 [&] { return gpu::ensure_gpu_resident(input, *env.context); });
  ASSERT_TRUE(out.has_value()) << out.error();
  // An empty optional inside a successful result means the lane declined, which is not an error.
  // The zero pass count below shows it did so before recording anything.
  EXPECT_FALSE(out->has_value()) << "recorded on the lane";
  EXPECT_EQ(batch.pass_count, 0u);
}

// With the resident history lane the site's history is the GPU-resident one: a ring of
// another size, no ring at all and an unknown kind are refused, never read as empty.
TEST_F(TemporalLane, TheResidentLaneReadsOnlyTheResidentHistory) {
  const gpu::LayerFrame input = gpu::layer_frame_from_cpu_pixels(share_bytes(picture(kW, kH)), kW, kH);
  const auto gpu_input = [&] { return gpu::ensure_gpu_resident(input, *env.context); };
  // A ring with one committed slot, one pixel wider than the input: 20x11 against 19x11.
  ResidentSiteView ring;
  ring.ring = ResidentHistoryLane{gpu::upload_layer_buffer(*env.context, picture(kW + 1, kH)),
                                  env.context.get(), kW + 1, kH, 0, 1};
  ring.committed = 1;
  TemporalLaneHistory h;
  h.resident_lane = true;
  h.resident = &ring;
  // This frame has the right size, so a lane that fell back on it would render the echo instead of
  // reporting the ring's dimensions.
  h.stored = std::vector<StoredFrame>{stored(3)};  // not read with the lane
  gpu::ResidentBatch batch;
  auto echo = run_resident_temporal_lane("temporal_frame_echo", qj::Value::object(), input, h,
                                         *env.context, batch, gpu_input);
  ASSERT_FALSE(echo.has_value());
  EXPECT_EQ(echo.error(), "Resident temporal history dimensions 20x11 do not match 19x11");
  // A ring site has no previous frame: the previous-frame kinds pass through.
  auto delay = run_resident_temporal_lane("temporal_rgb_delay", qj::Value::object(), input, h,
                                          *env.context, batch, gpu_input);
  ASSERT_TRUE(delay.has_value()) << delay.error();
  ASSERT_TRUE(delay->has_value());
  // The result still holds CPU bytes, so passing through did not upload the input. The batch is
  // shared with the refused echo, so the zero pass count covers both calls.
  EXPECT_EQ((*delay)->residency, gpu::FrameResidency::cpu_bytes) << "the input itself";
  EXPECT_EQ(batch.pass_count, 0u);
}

// The 32-byte block of the temporal pixel sort passes, word for word.
TEST(TemporalPixelSortBlock, PacksTheRecordForTheFrame) {
  // In order, `words` holds the width, the height, the interval in pixels, 1 for columns, the bits
  // of threshold and amount, 1 for reverse, and a last word that is 1 in every case. The interval
  // is raised to at least 2 first and capped at the line length after that, which is why a
  // one-pixel line ends at 1. A percentage is not taken of the row length: 8 % on 400x300 is 24,
  // not 32.
  struct Case {
    const char* name;
    qj::Value params;
    uint32_t width, height;
    std::array<uint32_t, 8> words;
  };
  // Floats are compared by their bit patterns, so threshold and amount have to match exactly after
  // clamping.
  const auto f = [](float v) { return std::bit_cast<uint32_t>(v); };
  const Case cases[] = {
      {"defaults: 8 % of 300", qj::Value::object(), 400, 300,
       {400, 300, 24, 0, f(0.12f), f(1.0f), 0, 1}},
      {"0 px is raised to 2", qj::Value{{"interval", 0}, {"intervalUnit", "px"}}, 400, 300,
       {400, 300, 2, 0, f(0.12f), f(1.0f), 0, 1}},
      {"rows cap at the width", qj::Value{{"interval", 5000}, {"intervalUnit", "px"}}, 400, 300,
       {400, 300, 400, 0, f(0.12f), f(1.0f), 0, 1}},
      {"columns cap at the height",
       qj::Value{{"interval", 5000}, {"intervalUnit", "px"}, {"direction", "vertical"}}, 400, 300,
       {400, 300, 300, 1, f(0.12f), f(1.0f), 0, 1}},
      {"Vertical with a capital sorts rows", qj::Value{{"direction", "Vertical"}}, 400, 300,
       {400, 300, 24, 0, f(0.12f), f(1.0f), 0, 1}},
      {"halves round away from zero", qj::Value{{"interval", 2.5}, {"intervalUnit", "px"}}, 40, 30,
       {40, 30, 3, 0, f(0.12f), f(1.0f), 0, 1}},
      {"percent unit spelled out", qj::Value{{"interval", 50}, {"intervalUnit", "percent"}}, 40,
       30, {40, 30, 15, 0, f(0.12f), f(1.0f), 0, 1}},
      {"clamps and reverse",
       qj::Value{{"threshold", -1}, {"amount", 3}, {"reverse", true}}, 40, 30,
       {40, 30, 2, 0, f(0.0f), f(1.0f), 1, 1}},
      {"a one-pixel line", qj::Value::object(), 1, 30, {1, 30, 1, 0, f(0.12f), f(1.0f), 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = fx::parse_temporal_pixel_sort_parameters(c.params);
    ASSERT_TRUE(record.has_value()) << record.error();
    const gpu::TemporalPixelSortParams block =
        fx::temporal_pixel_sort_params(*record, c.width, c.height);
    std::array<uint8_t, 32> bytes{};
    std::memcpy(bytes.data(), &block, sizeof block);
    std::array<uint8_t, 32> want{};
    for (size_t i = 0; i < 8; ++i) {
      // Spells each expected word out with its lowest byte first, whatever the host's own order:
      // 400 is 0x190 and becomes 0x90, 0x01, 0, 0.
      for (size_t b = 0; b < 4; ++b) want[i * 4 + b] = static_cast<uint8_t>(c.words[i] >> (8 * b));
    }
    EXPECT_EQ(bytes, want);
  }
}

}  // namespace
}  // namespace quorvane::renderer
