// Stack queries, the preview warm resets and the single video layer shortcut.
#include <gtest/gtest.h>

#include "render_test_support.h"
#include "renderer/render/preview_warm.h"
#include "renderer/render/render_entry.h"
#include "renderer/render/stack_queries.h"
#include "renderer/render/video_shortcut.h"

namespace quorvane::renderer {
namespace {

using namespace test;

// Builds small stacks by hand and checks what is decided about them: whether they use a video
// source, where a layer or its mask is found, whether a lone video layer can bypass the walk and
// which frame it then shows, and which embedded stack a 3D image field resolves to. Another test
// checks that resetting the preview slots leaves outside references intact. The shortcut tests
// supply lookup, fetch and place callbacks instead of real decoding, and later steps alter the
// same items and services, so the order of steps within a test matters.
StackItem video_layer(std::string id, std::string video_id) {
  return effect(std::move(id), "image", qj::Value{{"sourceKind", "video"}, {"videoId", video_id}});
}

TEST(RenderQueries, VideoSourcesCountOnlyWhenEnabled) {
  EXPECT_TRUE(stack_uses_video_source(video_layer("v", "clip")));
  EXPECT_FALSE(stack_uses_video_source(video_layer("v", "")));
  StackItem g = group("g", {video_layer("v", "clip")});
  EXPECT_TRUE(stack_uses_video_source(g));
  // A disabled group hides the video layer inside it, although that layer is itself enabled.
  std::get<GroupDescriptor>(g.value).enabled = false;
  EXPECT_FALSE(stack_uses_video_source(g));
  StackItem host = fill("host", 1, 1, 1);
  // The last field is the disabled flag; clearing it below is enough to make the video in the mask
  // count.
  as_effect(host).mask = MaskGroup{"m", {video_layer("v", "clip")}, {}, {}, {}, false, true};
  EXPECT_FALSE(stack_uses_video_source(host));
  as_effect(host).mask->disabled = false;
  EXPECT_TRUE(stack_uses_video_source(host));
}

TEST(RenderQueries, LayersInMasksAreFoundButTheirMasksOnlyUnderScenesAndPortals) {
  StackItem inner = fill("inner", 1, 1, 1);
  // This mask has no children and is still found below, so the search goes by the layer's id and
  // not by the mask's content.
  as_effect(inner).mask = MaskGroup{"inner-mask", {}, {}, {}, {}, false, false};
  StackItem host = fill("host", 1, 1, 1);
  as_effect(host).mask = MaskGroup{"m", {inner}, {}, {}, {}, false, false};
  std::vector<StackItem> items = {host};
  EXPECT_TRUE(stack_contains_layer(items, "inner"));
  // The layer was just found inside the host's mask, so an empty answer here doesn't mean that the
  // layer is missing from the stack.
  EXPECT_FALSE(find_layer_mask(items, "inner").has_value());
  StackItem p = portal("p", PortalRole::input, "pair");
  // The same layer and mask nesting, but under a portal, where the search does go into the mask.
  std::get<PortalDescriptor>(p.value).mask = MaskGroup{"m", {inner}, {}, {}, {}, false, false};
  auto found = find_layer_mask({p}, "inner");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->id, "inner-mask");
  EXPECT_EQ(find_layer_mask({group("g", {inner})}, "inner")->id, "inner-mask");
  // Ids are matched with regard to case.
  EXPECT_FALSE(stack_contains_layer(items, "Inner"));
  EXPECT_EQ(empty_mask_response(), std::vector<uint8_t>(8, 0));
}

TEST(RenderPreviewWarm, ResetsEmptyTheSlotsAndKeepHeldSnapshots) {
  PreviewWarmState state;
  reset_preview_prefix_warm(state);  // empty: nothing to do
  reset_preview_temporal_warm(state);
  SharedBytes snapshot = share_bytes(std::vector<uint8_t>(4, 9));
  {
    // Both guards must be gone before the resets below lock the same slots, hence the inner scope.
    auto guard = state.prefix.lock();
    **guard = PrefixWarmEntry{snapshot, 1, 1, 1, 42};
    auto t = state.temporal.lock();
    **t = TemporalWarmEntry{{}, 7, 3};
  }
  reset_preview_prefix_warm(state);
  reset_preview_temporal_warm(state);
  EXPECT_FALSE((**state.prefix.lock()).has_value());
  EXPECT_FALSE((**state.temporal.lock()).has_value());
  EXPECT_EQ((*snapshot)[0], 9);  // a holder's reference stays valid
  // The stored entry held a second reference; a count of 1 shows that the reset dropped it and
  // left the caller's alone.
  EXPECT_EQ(snapshot.use_count(), 1);
}

// A trim range of 10 frames, 10 to 19, since the out frame is exclusive. The media rate of 10
// takes precedence over the source's 30 in the cases below.
effects::ImageParameters trimmed(bool loop) {
  effects::ImageParameters p;
  p.sourceKind = effects::ImageSourceKind::video;
  p.videoId = "clip";
  p.trimInFrame = 10;
  p.trimOutFrame = 20;
  p.videoLoop = loop;
  p.mediaFps = 10;
  return p;
}

TEST(RenderVideoShortcut, FrameChoice) {
  const VideoSourceInfo src{30.0, 100};
  // 2.5 s at 10 frames per second is 25 frames in. Looping wraps that over the span of 10 to 5,
  // giving 10 + 5 = 15; without looping it stops at the last frame, 19.
  EXPECT_EQ(video_shortcut_frame(trimmed(true), 2.5, 0, src), 15u);
  EXPECT_EQ(video_shortcut_frame(trimmed(false), 2.5, 0, src), 19u);
  auto p = trimmed(false);
  p.trimOutFrame = 500;  // the source's count bounds the range
  // The end becomes min(500, 100), so a time far past it stops at frame 99.
  EXPECT_EQ(video_shortcut_frame(p, 1000.0, 0, src), 99u);
  p.trimOutFrame.reset();
  // With neither an out frame nor a known source count, the span falls to one frame and the trim
  // start is shown.
  EXPECT_EQ(video_shortcut_frame(p, 3.0, 0, VideoSourceInfo{30.0, 0}), 10u);  // span 1
  p = trimmed(false);
  p.mediaFps = -1;
  // A rate that isn't positive gives way to the source's: 0.2 s at 30 is 6 frames, so 16. If the
  // source has none either, the result is the trim start.
  EXPECT_EQ(video_shortcut_frame(p, 0.2, 0, src), 16u);  // the source's rate
  EXPECT_EQ(video_shortcut_frame(p, 0.2, 0, VideoSourceInfo{0.0, 100}), 10u);
  p = trimmed(false);
  p.timelineStartSec = 5;
  // Before its start on the timeline the layer has no frame at all; at exactly 5.0 it shows its
  // first one, as time is counted from that start.
  EXPECT_FALSE(video_shortcut_frame(p, 4.9, 0, src).has_value());
  EXPECT_EQ(video_shortcut_frame(p, 5.0, 0, src), 10u);
  p.videoTimeMode = effects::VideoTimeMode::position;
  p.videoPositionSec = 0.5;
  // The fixed position of 0.5 s gives 5 frames, so 15, while the running time of 1 s would have
  // reached the end at 19. The timeline start still applies, as the next check shows.
  EXPECT_EQ(video_shortcut_frame(p, 6.0, 0, src), 15u);
  EXPECT_FALSE(video_shortcut_frame(p, 4.0, 0, src).has_value());
  // Without a time the frame index is returned as it is, bounded neither by the trim range nor by
  // the source's 100 frames.
  EXPECT_EQ(video_shortcut_frame(p, std::nullopt, 999, src), 999u);
}

TEST(RenderVideoShortcut, EligibilityAndRender) {
  VideoShortcutServices services;
  services.lookup = [](const std::string& id) -> std::optional<VideoSourceInfo> {
    if (id == "clip") return VideoSourceInfo{10.0, 100};
    return std::nullopt;
  };
  uint64_t fetched = 0;
  services.fetch = [&](const std::string&, uint64_t frame,
                       float) -> std::expected<DecodedVideoFrame, std::string> {
    fetched = frame;
    return DecodedVideoFrame{std::vector<uint8_t>(4, 200), 1, 1};
  };
  services.place = [](uint32_t w, uint32_t h, const DecodedVideoFrame& f,
                      const effects::Transform&) {
    // Copies the frame to the start of a zeroed canvas, so a 1 by 1 frame fills the first pixel
    // and the frame must not be larger than the canvas.
    std::vector<uint8_t> canvas(size_t{w} * h * 4, 0);
    std::copy(f.pixels.begin(), f.pixels.end(), canvas.begin());
    return canvas;
  };
  std::vector<StackItem> items = {video_layer("v", "clip")};
  EXPECT_TRUE(video_shortcut_eligible(items, std::nullopt, services).has_value());
  // A fully transparent background counts as none, while an alpha of 1 already rules the shortcut
  // out.
  EXPECT_TRUE(video_shortcut_eligible(items, image::RgbaColor{0, 0, 0, 0}, services).has_value());
  EXPECT_FALSE(video_shortcut_eligible(items, image::RgbaColor{0, 0, 0, 1}, services).has_value());
  // Opacity has a small tolerance: 0.0000005 below 1 still passes as opaque, 0.000002 below
  // doesn't.
  as_effect(items[0]).opacity = 0.9999995f;
  EXPECT_TRUE(video_shortcut_eligible(items, std::nullopt, services).has_value());
  as_effect(items[0]).opacity = 0.999998f;
  EXPECT_FALSE(video_shortcut_eligible(items, std::nullopt, services).has_value());
  // Leaves the opacity unset, so the mask cases and the render below start from an eligible layer.
  as_effect(items[0]).opacity.reset();
  EXPECT_FALSE(
      video_shortcut_eligible({video_layer("v", "unknown")}, std::nullopt, services).has_value());

  // Only an active mask sends the layer to the walk: a disabled mask, or one whose enabled
  // children are groups without enabled content, leaves it plain.
  GroupDescriptor empty_group;
  empty_group.id = "g";
  empty_group.enabled = true;
  GroupDescriptor hollow_group = empty_group;
  hollow_group.children = {video_layer("w", "clip")};
  as_effect(hollow_group.children[0]).enabled = false;
  struct MaskCase {
    const char* name;
    std::vector<StackItem> children;
    bool disabled;
    bool eligible;
  };
  const MaskCase masks[] = {
      {"no children", {}, false, true},
      {"an empty group", {StackItem{empty_group}}, false, true},
      {"a group of disabled layers", {StackItem{hollow_group}}, false, true},
      {"a layer, mask disabled", {video_layer("m", "clip")}, true, true},
      {"a layer", {video_layer("m", "clip")}, false, false},
  };
  for (const MaskCase& m : masks) {
    // A fresh copy per case, so no mask carries over to the next case or to the request below.
    std::vector<StackItem> masked = items;
    as_effect(masked[0]).mask = MaskGroup{"mask", m.children};
    as_effect(masked[0]).mask->disabled = m.disabled;
    EXPECT_EQ(video_shortcut_eligible(masked, std::nullopt, services).has_value(), m.eligible)
        << m.name;
  }

  StackRenderRequest request{items, 1, 2, 2, std::nullopt, true};
  StackRenderOptions options;
  options.allow_fast_source = true;
  options.video = &services;
  options.frame_index = 7;
  auto out = render_temporal_site_history(request, options);
  ASSERT_TRUE(out.has_value());
  // The walker value tells which path answered, so this shows that the shortcut ran and not the
  // full walk.
  EXPECT_EQ(out->walker, StackWalker::bare_video);
  EXPECT_EQ(fetched, 7u);
  EXPECT_EQ((*out->frame.bytes)[0], 200);

  // options holds a pointer to services, so the new callback applies to the next render. It
  // returns 3 bytes where a 1 by 1 frame needs 4, and the call reports that instead of falling
  // back to the walk.
  services.fetch = [](const std::string&, uint64_t,
                      float) -> std::expected<DecodedVideoFrame, std::string> {
    return DecodedVideoFrame{std::vector<uint8_t>(3), 1, 1};
  };
  auto bad = render_temporal_site_history(request, options);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "video frame byte length doesn't match its dimensions");
}

}  // namespace
}  // namespace quorvane::renderer

namespace quorvane::renderer {
namespace {

// Fixes the node fields that these tests don't vary; parameters are passed in or changed
// afterwards.
Scene3DNode node(std::string id, std::string kind, std::string type, qj::Value params = {}) {
  return Scene3DNode{std::move(id),    std::move(kind), std::move(type), "", true, 0,
                     std::move(params)};
}

TEST(RenderFieldTargets, TargetedImageFieldsAndTheirEmbeddedStacks) {
  const Scene3DNode field =
      node("f", "field", "imageField", qj::Value{{"source", "embeddedStack"}});
  // Not targeted: ignored.
  EXPECT_FALSE(resolve_field_targets({field})->has_value());
  // An image plane targets it: the missing stack is an error.
  auto missing = resolve_field_targets({field, node("plane", "object", "imagePlane")});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "scene3d imageField `f` is missing embedded fieldStack");
  // The target is a JSON value so that a test can also pass something other than a string.
  auto warp = [](double strength, qj::Value target) {
    qj::Value p{{"fieldId", "f"}, {"strength", strength}};
    p["target"] = std::move(target);
    return node("w", "operator", "flowWarp", std::move(p));
  };
  Scene3DNode with_stack = field;
  with_stack.parameters["fieldStack"] = qj::Value{{"id", "fs"}};
  const Scene3DNode obj = node("obj", "object", "mesh");
  // The strength must exceed 0.0001: exactly that much doesn't count as targeting, while 0.00011
  // does.
  EXPECT_FALSE(resolve_field_targets({with_stack, obj, warp(0.0001, "obj")})->has_value());
  auto hit = resolve_field_targets({with_stack, obj, warp(0.00011, "obj")});
  // The outer value means that the lookup succeeded, the inner one that a targeted stack was
  // found.
  ASSERT_TRUE(hit.has_value() && hit->has_value());
  EXPECT_EQ((*hit)->id, "fs");
  // A target that is present but not a string doesn't fall back to targetId, so the field remains
  // untargeted.
  Scene3DNode numeric_target = warp(1.0, 5);
  numeric_target.parameters["targetId"] = "obj";
  EXPECT_FALSE(resolve_field_targets({with_stack, obj, numeric_target})->has_value());
  Scene3DNode bad = field;
  bad.parameters["fieldStack"] = 3;
  auto invalid = resolve_field_targets({bad, node("plane", "object", "imagePlane")});
  ASSERT_FALSE(invalid.has_value());
  // Only the prefix is compared, because the parser's own message follows it.
  EXPECT_TRUE(
      invalid.error().starts_with("scene3d imageField `f` has invalid embedded fieldStack: "));
}

}  // namespace
}  // namespace quorvane::renderer
