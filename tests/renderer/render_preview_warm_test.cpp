// The preview warm-up: the stable-prefix snapshot kept between requests, the independent
// path (request order, shared duplicates, the first failure), and the temporal pre-roll
// that continues forward and starts again from frame 0 otherwise.
#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "render_test_support.h"
#include "renderer/render/preview_warm.h"

namespace quorvane::renderer {
namespace {

using namespace test;

// Runs warm_preview_prefix against fake snapshot and frame services that record what they were
// asked for, so the tests can tell which frames were rendered, in what order, from which snapshot
// and with how much echo history. The state member carries the stored prefix and temporal entries
// from one warm call to the next, so a later call's outcome depends on the earlier ones in the
// same test. The rendered list starts afresh at each call, while the build count and the two maps
// accumulate. Two plain tests at the end cover frame resolving and pruning without the fixture.
struct Warm : ::testing::Test {
  image::ImageStateManager image;
  PreviewWarmState state;
  PreviewAnimationKey animation{30.0, std::string("[]")};
  std::set<std::string> animated_ids;
  std::set<uint32_t> failing;

  std::mutex mutex;
  int snapshot_builds = 0;
  std::vector<uint32_t> rendered;                    // frame numbers, in call order
  std::map<uint32_t, size_t> history_seen;           // frame -> history frames of the echo site
  std::map<uint32_t, const uint8_t*> snapshot_seen;  // frame -> snapshot pixels (or null)

  PreviewWarmServices services;

  void SetUp() override {
    ASSERT_TRUE(image.set_blank_canvas(8, 4, image::ColorSpace::Srgb, std::nullopt));
    services.first_time_varying_item =
        [this](const std::vector<StackItem>& items) -> std::optional<size_t> {
      // With animated_ids = {"bg"} the answer is index 0; nullopt stands for a stack in which
      // nothing is animated.
      for (size_t i = 0; i < items.size(); ++i) {
        const auto id = std::visit([](const auto& d) { return d.id; }, items[i].value);
        if (animated_ids.contains(id)) return i;
      }
      return std::nullopt;
    };
    services.build_snapshot =
        [this](const std::vector<StackItem>&, size_t count, bool,
               float) -> std::expected<std::optional<PreviewSnapshot>, std::string> {
      std::lock_guard lock(mutex);
      ++snapshot_builds;
      // An empty prefix is a success without a snapshot, which callers must tell apart from an
      // error.
      if (count == 0) return std::optional<PreviewSnapshot>{};
      return PreviewSnapshot{share_bytes(std::vector<uint8_t>(16, 7)), count, 2, 2};
    };
    services.render_frame =
        [this](uint32_t f, const std::vector<StackItem>&, const PreviewSnapshot* snap, float,
               TemporalRenderContext* temporal) -> std::expected<PreviewFrame, std::string> {
      {
        // The lock covers the shared records, and a frame is noted before the failure check, so a
        // failing frame still appears in rendered.
        std::lock_guard lock(mutex);
        rendered.push_back(f);
        snapshot_seen[f] = snap ? snap->pixels->data() : nullptr;
        if (temporal) {
          // The history is read before this frame is captured below, so frame f counts earlier
          // frames alone: frame 0 sees 0 and frame 12 sees 12.
          const auto* h = temporal->history("effect:echo");
          history_seen[f] = h ? h->size() : 0;
        }
        if (failing.contains(f)) return std::unexpected("frame " + std::to_string(f) + " failed");
      }
      // Each byte holds the frame number, so the first byte of a result tells which frame it came
      // from.
      std::vector<uint8_t> px(16, static_cast<uint8_t>(f));
      // The capture has to come before px is moved into the returned frame.
      if (temporal) temporal->capture("effect:echo", px, 2, 2);
      return PreviewFrame{f, 2, 2, share_bytes(std::move(px))};
    };
  }

  std::expected<std::vector<PreviewFrame>, std::string> warm(const std::vector<StackItem>& items,
                                                             std::vector<uint32_t> frames) {
    rendered.clear();
    return warm_preview_prefix(animation, items, frames, 0.5f, state, image, services);
  }
  // Sorts a copy, so that the independent path can be checked without relying on the order in
  // which its frames were rendered.
  std::vector<uint32_t> rendered_sorted() {
    auto r = rendered;
    std::sort(r.begin(), r.end());
    return r;
  }
};

std::vector<StackItem> still_stack() {
  return {fill("bg", 1, 2, 3), effect("fx", "glow")};
}
std::vector<StackItem> temporal_stack() {
  return {fill("bg", 1, 2, 3), effect("echo", "temporal_frame_echo")};
}
std::vector<uint32_t> range(uint32_t a, uint32_t b) {
  std::vector<uint32_t> v;
  for (uint32_t f = a; f <= b; ++f) v.push_back(f);
  return v;
}

TEST_F(Warm, EmptyRequestsAnswerAtOnceAndOtherwiseAnImageIsNeeded) {
  image::ImageStateManager none;
  // This manager has no canvas, so the success shows that an empty request is answered before the
  // image check.
  auto empty = warm_preview_prefix(animation, still_stack(), {}, 1.0f, state, none, services);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  const uint32_t one[] = {0};
  auto r = warm_preview_prefix(animation, still_stack(), one, 1.0f, state, none, services);
  EXPECT_EQ(r.error(), "No image loaded");
  EXPECT_EQ(snapshot_builds, 0);

  // The image is loaded here and the services are left empty, so the error is about the missing
  // renderer and not the image.
  auto missing = warm_preview_prefix(animation, still_stack(), one, 1.0f, state, image, {});
  EXPECT_EQ(missing.error(), "animation frame rendering is unavailable");
}

TEST_F(Warm, IndependentFramesComeBackInRequestOrderWithDuplicatesShared) {
  {
    // Seeds a temporal entry so that the last check of this block can show it being cleared. The
    // inner scope releases the lock before warm needs the slot.
    auto guard = state.temporal.lock();
    **guard = TemporalWarmEntry{{}, 1, 5};
  }
  auto r = warm(still_stack(), {3, 1, 3});
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].frame, 3u);
  EXPECT_EQ((*r)[1].frame, 1u);
  EXPECT_EQ((*r)[2].frame, 3u);
  EXPECT_EQ((*r)[0].pixels, (*r)[2].pixels);
  EXPECT_EQ((*r)[1].pixels->front(), 1);
  EXPECT_EQ(rendered_sorted(), (std::vector<uint32_t>{1, 3}));
  EXPECT_FALSE((**state.temporal.lock()).has_value());  // emptied by a still stack

  failing = {2, 4};
  // Both 4 and 2 fail; the error names 4 because it comes first in the request, not because of its
  // number.
  auto bad = warm(still_stack(), {5, 4, 2});
  EXPECT_EQ(bad.error(), "frame 4 failed");
}

TEST_F(Warm, TheStablePrefixIsBuiltOnceAndSharedUntilItsKeyChanges) {
  ASSERT_TRUE(warm(still_stack(), {0, 1}));
  ASSERT_TRUE(warm(still_stack(), {2}));
  EXPECT_EQ(snapshot_builds, 1);
  // Comparing addresses shows that the second call got the very same buffer, not an equal copy.
  const uint8_t* shared = snapshot_seen.at(0);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(snapshot_seen.at(2), shared);

  auto changed = still_stack();
  as_effect(changed[1]).parameters["add"] = 3;
  ASSERT_TRUE(warm(changed, {0}));
  EXPECT_EQ(snapshot_builds, 2);
  // A disabled item is pruned before the key: the stack keys as the one without it.
  auto with_disabled = changed;
  with_disabled.push_back(effect("off", "glow"));
  as_effect(with_disabled.back()).enabled = false;
  ASSERT_TRUE(warm(with_disabled, {0}));
  EXPECT_EQ(snapshot_builds, 2);

  // The first item animated: no snapshot, the slot is emptied and frames start bare.
  animated_ids = {"bg"};
  // The slot still held the entry of the calls before, so finding it empty shows that it was
  // cleared and not merely left unused.
  ASSERT_TRUE(warm(changed, {4}));
  EXPECT_EQ(snapshot_seen.at(4), nullptr);
  EXPECT_FALSE((**state.prefix.lock()).has_value());
}

TEST_F(Warm, TemporalRunsContinueForwardAndStartAgainWhenGoingBack) {
  // Frames 0 to 9 are rendered only to fill the echo history: 13 renders give 3 answers, and the
  // first answer is frame 10.
  auto r = warm(temporal_stack(), range(10, 12));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(rendered, range(0, 12));
  EXPECT_EQ((*r)[0].pixels->front(), 10);
  EXPECT_EQ(history_seen.at(0), 0u);
  EXPECT_EQ(history_seen.at(12), 12u);

  // The stored run ended at 12, so 13 follows on and nothing is rendered twice.
  ASSERT_TRUE(warm(temporal_stack(), range(13, 15)));
  EXPECT_EQ(rendered, range(13, 15));
  EXPECT_EQ(history_seen.at(13), 13u);  // the stored history, not a fresh one
  EXPECT_EQ(history_seen.at(15), 15u);

  // Frame 10 lies behind the stored end at 15, and history can't be wound back, so the run begins
  // at 0.
  ASSERT_TRUE(warm(temporal_stack(), range(10, 12)));
  EXPECT_EQ(rendered, range(0, 12));

  // Beyond 16 frames the history keeps the newest 16.
  ASSERT_TRUE(warm(temporal_stack(), range(20, 20)));
  // Frames 0 to 19 come before it, of which 4 to 19 are left.
  EXPECT_EQ(history_seen.at(20), 16u);
}

TEST_F(Warm, KeyInputsRestartThePreRollAndAFailedRunLeavesNothing) {
  ASSERT_TRUE(warm(temporal_stack(), {5}));
  ASSERT_TRUE(warm(temporal_stack(), {6}));
  EXPECT_EQ(rendered, (std::vector<uint32_t>{6}));

  // Frame 7 would have continued after 6 with a single render; the new frame rate makes it eight,
  // 0 to 7.
  animation.frame_rate = 24.0;
  ASSERT_TRUE(warm(temporal_stack(), {7}));
  EXPECT_EQ(rendered, range(0, 7));

  animation.tracks_json = "[{\"id\":\"t\"}]";
  ASSERT_TRUE(warm(temporal_stack(), {8}));
  EXPECT_EQ(rendered, range(0, 8));

  // The failing frame lies in the pre-roll and wasn't requested, yet it fails the whole call. With
  // the slot emptied, the retry must start from 0 again.
  failing = {10};
  auto bad = warm(temporal_stack(), {11});
  EXPECT_EQ(bad.error(), "frame 10 failed");
  EXPECT_FALSE((**state.temporal.lock()).has_value());
  failing.clear();
  ASSERT_TRUE(warm(temporal_stack(), {11}));
  EXPECT_EQ(rendered, range(0, 11));
}

TEST(PreviewWarmHelpers, TemporalFramesResolveInOrderOrNameTheFirstMissingOne) {
  std::map<uint32_t, PreviewFrame> table;
  table[3] = PreviewFrame{3, 2, 2, share_bytes(std::vector<uint8_t>(16, 3))};
  // A reference to the table's pointer, not a copy, so it adds nothing to the use counts checked
  // below.
  const auto& frame3 = table[3].pixels;

  auto none = resolve_temporal_preview_frames({}, table);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  const uint32_t three_nine[] = {3, 9};
  EXPECT_EQ(resolve_temporal_preview_frames(three_nine, table).error(),
            "missing temporal preview frame 9");
  EXPECT_EQ(frame3.use_count(), 1);  // the reference taken for 3 is dropped
  EXPECT_EQ(resolve_temporal_preview_frames(three_nine, {}).error(),
            "missing temporal preview frame 3");

  const uint32_t twice[] = {3, 3};
  auto both = resolve_temporal_preview_frames(twice, table);
  ASSERT_TRUE(both.has_value());
  ASSERT_EQ(both->size(), 2u);
  EXPECT_EQ((*both)[0].pixels, (*both)[1].pixels);  // one frame, two references
  // One reference is the table's and two belong to the answer.
  EXPECT_EQ(frame3.use_count(), 3);
}

TEST(PreviewWarmHelpers, PruningDropsDisabledItemsAndGroupsLeftEmpty) {
  auto off = effect("off", "glow");
  as_effect(off).enabled = false;
  // Four items become two: the disabled effect goes, and the group holding nothing else goes with
  // it.
  const std::vector<StackItem> items = {fill("a", 1, 1, 1), off, group("only-off", {off}),
                                        group("mixed", {off, effect("on", "glow")})};
  auto pruned = prune_disabled_preview_items(items);
  ASSERT_EQ(pruned.size(), 2u);
  const auto& g = std::get<GroupDescriptor>(pruned[1].value);
  EXPECT_EQ(g.id, "mixed");
  ASSERT_EQ(g.children.size(), 1u);
  EXPECT_EQ(std::get<EffectDescriptor>(g.children[0].value).id, "on");
}

}  // namespace
}  // namespace quorvane::renderer
