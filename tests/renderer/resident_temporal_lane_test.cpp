// The resident temporal lane on lavapipe against the CPU walk's temporal arms: the kinds
// it takes give the CPU walk's frame with the site history of a temporal context and
// read back only the final frame; the window size; pass-through without history; the
// reader's errors.
#include <gtest/gtest.h>

#include "renderer/resident/resident_walk.h"
#include "renderer/resident/temporal_lane.h"
#include "renderer/stack/stack_normalize.h"
#include "resident_test_effects.h"

namespace quorvane::renderer {
namespace {

using namespace resident_test;

constexpr uint32_t kW = 19;
constexpr uint32_t kH = 11;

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

class TemporalLane : public ::testing::Test {
protected:
  void SetUp() override {
    auto e = shared_resident_env();
    ASSERT_TRUE(e.has_value()) << e.error();
    env = *e;
    env.eligible = editor_eligible;
    env.stats = &stats;
  }

  StackRenderRequest request(const std::string& type, const qj::Value& params) {
    StackRenderRequest r;
    r.items = temporal_stack(type, params);
    r.width = kW;
    r.height = kH;
    r.cache_enabled = false;
    return r;
  }
  StackRenderOptions options(TemporalRenderContext* temporal) {
    StackRenderOptions o;
    o.services = &walk_services();
    o.temporal = temporal;
    return o;
  }
  std::expected<WalkFrame, std::string> cpu(const StackRenderRequest& r, TemporalHistories h) {
    register_resident_stack_walker(std::nullopt);
    TemporalRenderContext temporal(std::move(h), 0, false);
    auto out = render_temporal_site_history(r, options(&temporal));
    if (!out) return std::unexpected(out.error());
    return out->frame;
  }
  std::expected<WalkFrame, std::string> resident(const StackRenderRequest& r,
                                                 TemporalHistories h) {
    stats = {};
    TemporalRenderContext temporal(std::move(h), 0, false);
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
    h["effect:t"] = {stored(9), stored(23), stored(41)};
    const auto r = request(kind, qj::Value::object());
    auto a = cpu(r, h);
    ASSERT_TRUE(a.has_value()) << a.error();
    auto b = resident(r, h);
    ASSERT_TRUE(b.has_value()) << b.error();
    ASSERT_EQ(a->bytes->size(), b->bytes->size());
    EXPECT_EQ(*a->bytes, *b->bytes);
    EXPECT_EQ(stats.resident_effects, 1u);
    EXPECT_EQ(stats.downloads, 1u);  // the final frame only
    if (*b->bytes != picture(kW, kH)) ++changed;
  }
  EXPECT_GE(changed, 8) << "too few kinds changed the frame to tell the paths apart";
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
    EXPECT_NE(*b->bytes, picture(kW, kH));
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
    EXPECT_EQ(stats.resident_effects, 1u);
  }
}

TEST_F(TemporalLane, ReaderErrorsAreTheCpuWalksTexts) {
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
  std::vector<StoredFrame> mixed = {stored(1), stored(2, kW, kH + 1), stored(3)};
  StoredFrame short_bytes = stored(4);
  short_bytes.bytes = share_bytes(std::vector<uint8_t>(size_t{kW} * kH * 4 - 4, 0));
  mixed.push_back(short_bytes);
  EXPECT_EQ(temporal_window_size(mixed, kW, kH), 2u);
  EXPECT_EQ(temporal_window_size({}, kW, kH), 0u);
}

}  // namespace
}  // namespace quorvane::renderer
