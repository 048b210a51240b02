// The walk's frame-buffer pool: reuse by exact size, the limits, zeroing, return of shared
// frames on their last release, walks that reuse buffers without one frame showing through
// another, and render answers that reuse the buffer of the previous answer.
#include <gtest/gtest.h>

#include "render_test_support.h"
#include "pixel/frame_pool.h"
#include "renderer/render/render_entry.h"
#include "renderer/render/stack_walk.h"

namespace quorvane::renderer {
namespace {

using namespace test;

constexpr size_t kFrame = 64 * 1024;  // the smallest size the default limits keep

TEST(FramePool, ReusesABufferOfTheSameSizeOnlyAndZeroesWhenAsked) {
  pixel::FramePool pool;
  std::vector<uint8_t> a = pool.acquire(kFrame);
  std::fill(a.begin(), a.end(), uint8_t{9});
  const uint8_t* data = a.data();
  pool.release(std::move(a));

  std::vector<uint8_t> other = pool.acquire(kFrame + 4);  // another size: a new buffer
  EXPECT_NE(other.data(), data);
  std::vector<uint8_t> again = pool.acquire_zeroed(kFrame);
  EXPECT_EQ(again.data(), data);
  EXPECT_EQ(again.size(), kFrame);
  EXPECT_TRUE(std::all_of(again.begin(), again.end(), [](uint8_t v) { return v == 0; }));
  const pixel::FramePoolStats s = pool.stats();
  EXPECT_EQ(s.reused, 1u);
  EXPECT_EQ(s.allocated, 2u);
  EXPECT_EQ(s.buffers, 0u);
}

TEST(FramePool, ReuseGivesOnlyAKeptBufferAndCountsNothingElse) {
  pixel::FramePool pool;
  EXPECT_FALSE(pool.reuse(kFrame).has_value());
  std::vector<uint8_t> b(kFrame);
  const uint8_t* data = b.data();
  pool.release(std::move(b));
  EXPECT_FALSE(pool.reuse(kFrame + 4).has_value());
  auto kept = pool.reuse(kFrame);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->data(), data);
  EXPECT_EQ(kept->size(), kFrame);
  const pixel::FramePoolStats s = pool.stats();
  EXPECT_EQ(s.reused, 1u);
  EXPECT_EQ(s.allocated, 0u);
  EXPECT_EQ(s.buffers, 0u);
}

// A render answer shared through the pool hands its buffer to the next answer of the same
// size, which is written over completely.
TEST(FramePool, AnAnswerSharedThroughThePoolServesTheNextAnswer) {
  std::vector<uint8_t> body(kFrame, 7);
  std::vector<uint8_t> first = build_render_response(64, 256, 0, 5, 0, body);
  ASSERT_EQ(first.size(), kRenderResponseHeaderBytes + kFrame);
  const uint8_t* data = first.data();
  pixel::frame_pool().share(std::move(first)).reset();

  std::fill(body.begin(), body.end(), uint8_t{3});
  std::vector<uint8_t> second = build_render_response(256, 64, 1, 6, 0, body);
  EXPECT_EQ(second.data(), data);
  EXPECT_EQ(std::vector<uint8_t>(second.begin(), second.begin() + kRenderResponseHeaderBytes),
            (std::vector<uint8_t>{0, 1, 0, 0, 64, 0, 0, 0, 1, 6, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(std::all_of(second.begin() + kRenderResponseHeaderBytes, second.end(),
                          [](uint8_t v) { return v == 3; }));
}

TEST(FramePool, LimitsDropTheOldestAndSmallOrDisabledBuffersAreNotKept) {
  struct Case {
    pixel::FramePoolLimits limits;
    size_t released;  // buffers of kFrame bytes handed back
    size_t kept;
  };
  const Case cases[] = {
      {{2, size_t{1} << 30, 1024}, 5, 2},         // by count
      {{16, 3 * kFrame, 1024}, 5, 3},             // by bytes
      {{16, size_t{1} << 30, kFrame + 1}, 3, 0},  // too small to keep
      {{16, kFrame - 1, 1024}, 3, 0},             // larger than the whole budget
      {{0, size_t{1} << 30, 1024}, 3, 0},         // keeps nothing
  };
  for (const Case& c : cases) {
    pixel::FramePool pool(c.limits);
    std::vector<const uint8_t*> order;
    for (size_t i = 0; i < c.released; ++i) {
      std::vector<uint8_t> b(kFrame);
      order.push_back(b.data());
      pool.release(std::move(b));
    }
    EXPECT_EQ(pool.stats().buffers, c.kept);
    EXPECT_EQ(pool.stats().bytes, c.kept * kFrame);
    if (c.kept > 0) {
      // The newest comes out first; the oldest were the ones dropped.
      EXPECT_EQ(pool.acquire(kFrame).data(), order.back());
    }
  }
  pixel::FramePool off;
  off.set_enabled(false);
  off.release(std::vector<uint8_t>(kFrame));
  EXPECT_EQ(off.stats().buffers, 0u);
  EXPECT_EQ(off.stats().dropped, 1u);
}

TEST(FramePool, SharedFramesComeBackOnlyWhenTheLastReferenceGoes) {
  pixel::FramePool pool;
  SharedBytes frame = pool.share(std::vector<uint8_t>(kFrame, 5));
  const uint8_t* data = frame->data();
  SharedBytes held = frame;  // as the effect cache or a checkpoint holds it
  frame.reset();
  EXPECT_EQ(pool.stats().buffers, 0u);
  EXPECT_NE(pool.acquire(kFrame).data(), data);
  held.reset();
  EXPECT_EQ(pool.stats().buffers, 1u);
  EXPECT_EQ(pool.acquire(kFrame).data(), data);
}

// Two uncached walks of composites at 128 x 128 (frames the pool keeps): the second takes
// its buffers from the first's released frames, and a result held from the first walk is
// never written over.
TEST(FramePool, WalksReuseReleasedFramesAndNeverTouchHeldOnes) {
  pixel::frame_pool().clear();
  auto half = [](StackItem item) {
    as_effect(item).opacity = 0.5f;
    return item;
  };
  auto run = [&](uint8_t red) {
    StackWalkContext ctx = walk_context(nullptr, 128, 128);
    ctx.item_count = 3;
    return render_nested_stack_cached(
        {fill("a", red, 0, 0), half(fill("b", 0, 200, 0)), half(effect("c", "glow"))},
        solid(128, 128, 0, 0, 0, 255), ctx, std::nullopt);
  };
  auto first = run(100);
  ASSERT_TRUE(first.has_value()) << first.error();
  const std::vector<uint8_t> kept_copy = *first->bytes;
  const uint64_t reused_before = pixel::frame_pool().stats().reused;
  auto second = run(50);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_GT(pixel::frame_pool().stats().reused, reused_before);
  EXPECT_EQ(*first->bytes, kept_copy);
  EXPECT_NE(*second->bytes, kept_copy);
  // Pixel check of the second walk: red 50, then green 200 over it at half opacity, then
  // the glow's +1 at half opacity.
  const uint8_t* p = second->bytes->data();
  EXPECT_NEAR(p[0], 25, 1);
  EXPECT_NEAR(p[1], 100, 1);
  EXPECT_EQ(p[3], 255);
}

}  // namespace
}  // namespace quorvane::renderer
