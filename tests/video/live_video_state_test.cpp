// The live video sessions: frame checks, sequences, notices, the cap of four and what each
// operation does behind a poisoned lock.
#include "video/live_video/live_video_state.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace quorvane::video::live_video {
namespace {

FrameBytes bytes(std::size_t n) { return std::make_shared<const std::vector<uint8_t>>(n, 7); }

void poison(LiveVideoState& state) {
  try {
    auto guard = state.frames.lock();
    throw std::runtime_error("capture failed inside");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(state.frames.is_poisoned());
}

TEST(LiveVideoState, PublishChecksTheFrameBeforeTheSession) {
  LiveVideoState state;
  struct Case {
    uint32_t w, h;
    FrameBytes pixels;
    std::string_view error;
  } cases[] = {
      {0, 10, bytes(0), kInvalidFrame},
      {1921, 1080, bytes(1921u * 1080 * 4), kInvalidFrame},  // above 2,073,600 pixels
      {2, 2, bytes(15), kInvalidFrame},
      {2, 2, nullptr, kInvalidFrame},
      {65536, 65537, bytes(262144), kInvalidFrame},  // the area in 64 bits, not 32
      {2, 2, bytes(16), kCaptureStopped},       // a good frame for a session not there
  };
  for (const Case& c : cases) {
    auto r = state.publish_frame("capture-x", c.w, c.h, c.pixels);
    ASSERT_FALSE(r) << c.w << "x" << c.h;
    EXPECT_EQ(r.error(), c.error) << c.w << "x" << c.h;
  }
}

TEST(LiveVideoState, FramesCountAndNoticesFollowThem) {
  LiveVideoState state;
  auto id = state.create_session();
  ASSERT_TRUE(id);
  EXPECT_EQ(json::to_text(*state.frame_info(*id)),
            "{\"sessionId\":\"" + *id + "\",\"width\":0,\"height\":0,\"sequence\":0,\"error\":null}");
  ASSERT_TRUE(state.publish_frame(*id, 2, 1, bytes(8)));
  const FrameBytes kept = state.latest_frame(*id)->pixels;
  ASSERT_TRUE(state.publish_frame(*id, 1920, 1080, bytes(1920u * 1080 * 4)));
  auto info = state.frame_info(*id);
  EXPECT_EQ(info->sequence, 2u);
  EXPECT_EQ(info->width, 1920u);
  EXPECT_EQ(kept->size(), 8u);  // a reader keeps the frame it took

  // A failure keeps the error, drops the frame and zeroes the notice; a frame clears it.
  EXPECT_TRUE(state.fail_session(*id, "grab failed"));
  EXPECT_EQ(json::to_text(*state.frame_info(*id)),
            "{\"sessionId\":\"" + *id +
                "\",\"width\":0,\"height\":0,\"sequence\":0,\"error\":\"grab failed\"}");
  EXPECT_FALSE(state.latest_frame(*id));
  ASSERT_TRUE(state.publish_frame(*id, 2, 1, bytes(8)));
  EXPECT_EQ(state.frame_info(*id)->sequence, 1u);
  EXPECT_FALSE(state.frame_info(*id)->error);
  state.remove_session(*id);
  EXPECT_FALSE(state.fail_session(*id, "late"));
  EXPECT_FALSE(state.frame_info(*id));
}

TEST(LiveVideoState, AtMostFourSessions) {
  LiveVideoState state;
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(*state.create_session());
  EXPECT_EQ(state.create_session().error(), kTooManySessions);
  state.remove_session(ids[1]);
  EXPECT_TRUE(state.create_session());
  state.clear();
  EXPECT_EQ(state.size(), 0u);
}

TEST(LiveVideoState, PoisonedLock) {
  LiveVideoState state;
  auto id = *state.create_session();
  ASSERT_TRUE(state.publish_frame(id, 2, 1, bytes(8)));
  poison(state);
  EXPECT_EQ(state.create_session().error(), base::kPoisonedLockText);
  EXPECT_EQ(state.publish_frame(id, 2, 1, bytes(8)).error(), base::kPoisonedLockText);
  EXPECT_FALSE(state.frame_info(id));
  EXPECT_FALSE(state.latest_frame(id));
  EXPECT_TRUE(state.contains(id));  // the capture loop still sees its session
  state.remove_session(id);
  EXPECT_FALSE(state.contains(id));
  state.clear();
}

}  // namespace
}  // namespace quorvane::video::live_video
