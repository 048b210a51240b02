// The stack classification walk: videos, earlier-frame requests, the history ring and
// temporal effects after a reshape, through groups, scenes, masks and the stacking order.
#include <gtest/gtest.h>

#include "render_test_support.h"
#include "renderer/render/temporal_summary.h"

namespace quorvane::renderer {
namespace {

using namespace test;

// Classifies stacks without rendering them and checks the flags and video ids that the walk
// gathers. The walk fills a summary by reference and returns whether the frame size has been
// changed by the end of the list; walk() starts it unreshaped and keeps both results together. The
// tests follow that reshape state through stacking order and groups, then check which disabled
// items, masks, scene nodes and video layers count.
struct Walked {
  TemporalStackSummary summary;
  bool reshaped = false;
};

Walked walk(const std::vector<StackItem>& items) {
  Walked w;
  w.reshaped = collect_temporal_effect_sites(items, w.summary, false);
  return w;
}

TEST(TemporalStackSummary, TemporalKindsPrefixesAndParameters) {
  // The kind here is matched by its prefix, so an unlisted name still counts as asking for earlier
  // frames. The frame echo sets the history ring flag instead.
  EXPECT_TRUE(walk({effect("a", "temporal_echo_custom")}).summary.uses_temporal_frames);
  const auto echo = walk({effect("e", "temporal_frame_echo")}).summary;
  EXPECT_TRUE(echo.uses_history_ring);
  EXPECT_FALSE(echo.uses_temporal_frames);
  EXPECT_FALSE(walk({effect("d", "temporal_difference")}).summary.uses_history_ring);
  struct Case {
    const char* name;
    qj::Value params;
    bool uses;
  };
  // The flags are alternatives: a false one does not end the search, and a later or nested true
  // one is enough.
  const Case cases[] = {
      {"later member true", qj::Value{{"usesTemporalFrames", false}, {"temporalFrames", true}}, true},
      {"temporal.frames", qj::Value{{"temporal", qj::Value{{"frames", true}}}}, true},
      {"temporal.enabled", qj::Value{{"temporal", qj::Value{{"enabled", true}}}}, true},
      {"all false", qj::Value{{"usesTemporalFrames", false}, {"temporal", qj::Value{{"frames", false}}}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(walk({effect("g", "glow", c.params)}).summary.uses_temporal_frames, c.uses) << c.name;
  }
}

TEST(TemporalStackSummary, ReshapeBeforeATemporalEffect) {
  auto w = walk({effect("c", "crop"), effect("t", "temporal_rgb_delay")});
  EXPECT_TRUE(w.summary.temporal_after_reshape);
  EXPECT_TRUE(w.reshaped);
  // The crop comes too late to affect the temporal effect, yet the returned state is still
  // reshaped, since that describes the end of the list.
  w = walk({effect("t", "temporal_rgb_delay"), effect("c", "crop")});
  EXPECT_FALSE(w.summary.temporal_after_reshape);
  EXPECT_TRUE(w.reshaped);
  // The stacking order, not the list order, decides.
  StackItem crop = effect("c", "crop"), rgb = effect("t", "temporal_rgb_delay");
  // The crop is listed first but has order 5, so the temporal effect with order 2 is visited
  // before it.
  as_effect(crop).order = 5;
  as_effect(rgb).order = 2;
  EXPECT_FALSE(walk({crop, rgb}).summary.temporal_after_reshape);
  for (const char* kind : {"resolution", "ai_edit", "ai_outpaint"}) {
    EXPECT_TRUE(walk({effect("r", kind), effect("t", "temporal_slit_scan")}).summary.temporal_after_reshape)
        << kind;
  }
}

TEST(TemporalStackSummary, GroupsKeepOrPassTheReshape) {
  const StackItem after = effect("t", "temporal_difference");
  // The crop changes the size only inside the self-contained group. The state outside stays
  // unreshaped until renderLocalOutput lets the group's own size through.
  StackItem sealed = group("g", {effect("c", "crop")}, true);
  auto w = walk({sealed, after});
  EXPECT_FALSE(w.summary.temporal_after_reshape);
  EXPECT_FALSE(w.reshaped);
  std::get<GroupDescriptor>(sealed.value).renderLocalOutput = true;
  EXPECT_TRUE(walk({sealed, after}).summary.temporal_after_reshape);
  EXPECT_TRUE(walk({group("open", {effect("c", "crop")}), after}).summary.temporal_after_reshape);
  // A self-contained group with its own resolution source starts unreshaped inside.
  StackItem own = group("own", {effect("t", "temporal_rgb_delay")}, true);
  std::get<GroupDescriptor>(own.value).resolutionSource = ResolutionSource::canvas;
  EXPECT_FALSE(walk({effect("c", "crop"), own}).summary.temporal_after_reshape);
  // With no resolution source set, the group takes over the size around it, so the crop before it
  // counts as a reshape inside too.
  StackItem inherits = group("auto", {effect("t", "temporal_rgb_delay")}, true);
  EXPECT_TRUE(walk({effect("c", "crop"), inherits}).summary.temporal_after_reshape);
}

TEST(TemporalStackSummary, DisabledItemsMasksScenesAndVideos) {
  StackItem off = effect("off", "temporal_frame_echo");
  as_effect(off).enabled = false;
  // The disabled item carries a temporal mask as well, so this shows that disabling it hides both
  // its own kind and everything in its mask.
  as_effect(off).mask = MaskGroup{"m", {effect("x", "temporal_echo_custom")}, {}, {}, {}, false, false};
  const auto none = walk({off}).summary;
  EXPECT_FALSE(none.uses_history_ring);
  EXPECT_FALSE(none.uses_temporal_frames);

  StackItem host = fill("host", 1, 2, 3);
  as_effect(host).mask = MaskGroup{"m", {effect("x", "temporal_echo_custom")}, {}, {}, {}, false, true};
  EXPECT_FALSE(walk({host}).summary.uses_temporal_frames);  // disabled mask
  as_effect(host).mask->disabled = false;
  EXPECT_TRUE(walk({host}).summary.uses_temporal_frames);

  Scene3DDescriptor scene;
  scene.id = "s";
  Scene3DNode node;
  node.kind = "effect";
  node.parameters = qj::Value{{"usesTemporalFrames", true}};
  node.enabled = false;
  scene.children = {node};
  EXPECT_FALSE(walk({StackItem{scene}}).summary.uses_temporal_frames);
  scene.children[0].enabled = true;
  EXPECT_TRUE(walk({StackItem{scene}}).summary.uses_temporal_frames);

  auto video = [](const char* id, const char* type, const char* video_id) {
    return effect(id, type, qj::Value{{"sourceKind", "video"}, {"videoId", video_id}});
  };
  // The second "v1" is dropped as a duplicate. "d" has an empty id, "e" is not a type that reads a
  // video and "f" names no video source kind, so only v1 and v2 remain.
  const auto videos = walk({video("a", "image", "v1"), video("b", "ai_video", "v2"),
                            video("c", "image", "v1"), video("d", "image", ""),
                            video("e", "glow", "v3"),
                            effect("f", "image", qj::Value{{"videoId", "v4"}})})
                          .summary;
  EXPECT_EQ(videos.video_ids, (std::vector<std::string>{"v1", "v2"}));
}

}  // namespace
}  // namespace quorvane::renderer
