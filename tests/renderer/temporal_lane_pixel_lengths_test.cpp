// The resident temporal lane draws the records' lengths in pixels at the render scale the walk
// hands it: 2L pixels at scale 0.5 give the frame of L pixels at scale 1, 2L pixels at scale 1
// another frame, and percent lengths do not depend on the scale.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gpu/layer/pass_support.h"
#include "renderer/render/stack_walk.h"
#include "renderer/resident/resident_walk.h"
#include "renderer/resident/temporal_lane.h"
#include "resident_test_effects.h"

namespace quorvane::renderer {
namespace {

// A frame takes 29 * 17 * 4 = 1972 bytes, the size that the full-scale result is checked against
// below.
constexpr uint32_t kLaneScaleW = 29;
constexpr uint32_t kLaneScaleH = 17;

// The doubled text must be exactly twice the length, since the test expects 6 px at scale 0.5 to
// equal 3 px at scale 1. The length is also used as a percentage.
struct LaneScaleCase {
  const char* type;
  const char* parameters;  // `@` the length, `#` its unit
  const char* length;
  const char* doubled;
};

// Every pixel length of a case is written with the placeholders. Angles, thresholds and strengths
// are fixed numbers, because they must not follow the scale.
const LaneScaleCase kLaneScaleCases[] = {
    {"temporal_feedback_warp", R"({"offsetX":@,"offsetXUnit":"#","offsetY":@,"offsetYUnit":"#"})",
     "3", "6"},
    {"temporal_feedback_warp",
     R"({"warpMode":"linear","linearDistance":@,"linearDistanceUnit":"#","angle":30})", "3", "6"},
    {"temporal_rgb_delay",
     R"({"shiftX":@,"shiftXUnit":"#","shiftY":@,"shiftYUnit":"#","redLag":0.9})", "3", "6"},
    {"temporal_pixel_smear",
     R"({"distance":@,"distanceUnit":"#","angle":30,"threshold":0.01,"strength":1})", "3", "6"},
    {"temporal_pixel_sort", R"({"interval":@,"intervalUnit":"#","threshold":0.01})", "4", "8"},
    {"temporal_motion_trails", R"({"length":@,"lengthUnit":"#","highlightThreshold":0.3})", "4",
     "8"},
    {"temporal_data_mosh",
     R"({"moshBlockSize":@,"moshBlockSizeUnit":"#","searchRadius":@,"searchRadiusUnit":"#"})", "4",
     "8"},
};

// The length lands outside quotes and becomes a number, the unit inside quotes and becomes a
// string: with "4" and "px" the text "interval":@,"intervalUnit":"#" turns into
// "interval":4,"intervalUnit":"px".
std::string lane_scale_fill(const LaneScaleCase& c, const std::string& length,
                            const std::string& unit) {
  std::string s = c.parameters;
  // Searches from the start again after each replacement, so the inserted text must not contain
  // the placeholder, or the loop would not end.
  for (size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, length);
  for (size_t at; (at = s.find('#')) != std::string::npos;) s.replace(at, 1, unit);
  return s;
}

// The number of bytes in which two frames differ (a size mismatch counts every byte).
size_t lane_scale_diff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // A failed run gives an empty vector. Against a full frame that counts as 1972 differing bytes,
  // so it cannot pass for an equal frame.
  if (a.size() != b.size()) return std::max(a.size(), b.size());
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

TEST(TemporalLanePixelLengths, FollowTheRenderScale) {
  auto env = shared_resident_env();
  if (!env) GTEST_SKIP() << env.error();
  std::vector<uint8_t> previous = resident_test::picture(kLaneScaleW, kLaneScaleH);
  for (size_t i = 0; i < previous.size(); ++i) {
    // Changes the colour bytes by 23 to 115, wrapping at 256, and leaves alpha alone. The stored
    // frame thus differs from the input in every colour byte.
    if (i % 4 != 3) previous[i] = static_cast<uint8_t>(previous[i] + 23 * (1 + i % 5));
  }
  StoredFrame stored;
  stored.bytes = share_bytes(std::move(previous));
  stored.width = kLaneScaleW;
  stored.height = kLaneScaleH;
  const std::vector<StoredFrame> stored_history = {stored};
  const gpu::LayerFrame input = gpu::layer_frame_from_cpu_pixels(
      share_bytes(resident_test::picture(kLaneScaleW, kLaneScaleH)), kLaneScaleW, kLaneScaleH);
  // Builds a new history and batch for each call, so no run can influence the next one.
  const auto run = [&](const LaneScaleCase& c, const std::string& text, float scale) {
    const auto params = qj::parse(text);
    EXPECT_TRUE(params.has_value()) << text;
    TemporalLaneHistory history;
    history.stored = stored_history;
    gpu::ResidentBatch batch;
    auto out = run_resident_temporal_lane(
        c.type, params ? *params : qj::Value::object(), input, history, *env->context, batch,
        [&] { return gpu::ensure_gpu_resident(input, *env->context); }, scale);
    EXPECT_TRUE(out.has_value()) << text << ": " << (out ? "" : out.error());
    // The lane can answer an error, no frame or a frame. The first two both end as an empty
    // vector.
    if (!out || !out->has_value()) return std::vector<uint8_t>{};
    // The recorded work is submitted before the pixels are read back from the resulting frame.
    gpu::submit_resident_batch(*env->context, batch);
    auto bytes = gpu::ensure_cpu_bytes(**out, *env->context);
    EXPECT_TRUE(bytes.has_value());
    return bytes ? std::vector<uint8_t>(**bytes) : std::vector<uint8_t>{};
  };
  for (const auto& c : kLaneScaleCases) {
    SCOPED_TRACE(lane_scale_fill(c, c.length, "px"));
    const auto full = run(c, lane_scale_fill(c, c.length, "px"), 1.0f);
    ASSERT_EQ(full.size(), size_t{kLaneScaleW} * kLaneScaleH * 4);
    EXPECT_EQ(lane_scale_diff(run(c, lane_scale_fill(c, c.doubled, "px"), 0.5f), full), 0u);
    // Guards the line above: an effect that ignored its length would give equal frames there, but
    // it fails here.
    EXPECT_NE(lane_scale_diff(run(c, lane_scale_fill(c, c.doubled, "px"), 1.0f), full), 0u);
    EXPECT_EQ(lane_scale_diff(run(c, lane_scale_fill(c, c.length, "%"), 0.5f),
                              run(c, lane_scale_fill(c, c.length, "%"), 1.0f)),
              0u);
  }
}

}  // namespace
}  // namespace quorvane::renderer
