// The cached CPU stack walk: cache hits and keys, cancellation, groups, portals and masks.
#include <gtest/gtest.h>

#include "effects/image_layer/video_frame.h"
#include "render_test_support.h"
#include "renderer/render/cancellation.h"
#include "renderer/render/stack_walk.h"

namespace quorvane::renderer {
namespace {

using namespace test;

// Renders small effect stacks through the cached CPU walk and checks pixels, effect runs and cache
// hits. A Walk keeps one cache, context and input frame, so a later run sees what an earlier one
// stored; the usual pattern is to render once, change one thing and count again. The effect run
// counter, the render generations and the video services live outside the Walk, so tests that
// depend on them set or reset them first. Other tests call the helpers for keys, placement, masks,
// group sizes and portals directly.
struct Walk {
  EffectCache cache;
  // The context is built on the address of this object's own cache. Use a Walk in place, since the
  // context in a copy would still refer to the cache of the first object.
  StackWalkContext ctx = walk_context(&cache, 4, 3);
  WalkFrame input = solid(4, 3, 0, 0, 0, 255);

  std::expected<WalkFrame, std::string> run(const std::vector<StackItem>& items) {
    return render_nested_stack_cached(items, input, ctx, std::nullopt);
  }
  // Runs `items` and answers how many effects ran and how many lookups hit.
  std::pair<int, uint64_t> counted(const std::vector<StackItem>& items) {
    // Both counters are cleared but the cache entries stay, so the pair describes this run alone
    // while a warmed cache can still answer it.
    effect_runs() = 0;
    cache.hits = 0;
    auto r = run(items);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return {effect_runs().load(), cache.hits.load()};
  }
};

std::vector<StackItem> ten_items() {
  // The base gives red 10 and each of the nine glow items adds 1, so the last frame has red 19.
  // Item i is named "add" plus i, which makes indexes in the tests easy to match to items.
  std::vector<StackItem> items = {fill("base", 10, 20, 30)};
  for (int i = 1; i < 10; ++i) items.push_back(effect("add" + std::to_string(i), "glow"));
  return items;
}

TEST(RenderStackWalk, EmptyListReturnsTheInput) {
  Walk w;
  auto r = w.run({});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->bytes, w.input.bytes);
}

TEST(RenderStackWalk, SecondRenderIsAllHitsAndAChangeAtKRendersFromK) {
  Walk w;
  auto items = ten_items();
  EXPECT_EQ(w.counted(items), (std::pair<int, uint64_t>{10, 0}));
  // This run is itself served by the cache. It does not disturb the next count, because counted()
  // clears both counters before it renders.
  auto first = w.run(items);
  EXPECT_EQ(w.counted(items), (std::pair<int, uint64_t>{0, 10}));
  EXPECT_EQ((*first->bytes)[0], 10 + 9);

  auto changed = items;
  // Items 0 to 5 keep their keys and give 6 hits. Items 6 to 9 run again, because a key covers the
  // items before it too: 4 runs.
  as_effect(changed[6]).parameters["add"] = 5;
  EXPECT_EQ(w.counted(changed), (std::pair<int, uint64_t>{4, 6}));
  // Base 10, eight glows that add 1 and the changed one that adds 5 give 23.
  EXPECT_EQ((*w.run(changed)->bytes)[0], 10 + 8 + 5);
}

// One render, then the same stack under one changed input: nothing may be taken from the
// cache once the input is part of the key.
TEST(RenderStackWalk, EveryKeyInputChangesTheKeys) {
  const std::vector<std::function<void(Walk&)>> changes = {
      [](Walk& w) { w.ctx.source_generation += 1; },
      [](Walk& w) { w.input = solid(5, 3, 0, 0, 0, 255); },
      [](Walk& w) { w.ctx.scale = 0.5f; },
      [](Walk& w) { w.ctx.source_frame = 7; },
      [](Walk& w) { w.ctx.time = 1.0; },  // with a time, the seed is the time hash
      [](Walk& w) {
        w.ctx.temporal_input = true;
        w.ctx.temporal_salt = 99;
      },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    Walk w;
    // The frame starts at 3 so that the change to 7 is a real one. Being non-zero, it also differs
    // from the seed 0 that a time-independent stack gets once a time is set.
    w.ctx.source_frame = 3;
    auto items = ten_items();
    w.counted(items);
    changes[i](w);
    // Zero hits means that even the first item missed, so the changed input reaches the keys of
    // the whole list and not just its end.
    EXPECT_EQ(w.counted(items).second, 0u) << "change " << i;
  }
  // The temporal salt alone matters only once temporal content is involved.
  Walk w;
  auto items = ten_items();
  w.counted(items);
  w.ctx.temporal_salt = 99;
  EXPECT_EQ(w.counted(items).second, 10u);
}

TEST(RenderStackWalk, TimeSourcesKeyVideoLayersByTheFrameShown) {
  Walk w;
  // The frame shown is the time multiplied by the rate of 10: 1.0 gives frame 10, 1.01 gives 10.1
  // and so still frame 10, and 1.1 gives frame 11.
  StackItem video = effect(
      "v", "image",
      qj::Value{
          {"sourceKind", "video"}, {"videoId", "clip"}, {"mediaFps", 10.0}, {"frameCount", 100}});
  std::vector<StackItem> items = {video, effect("c", "glow")};
  w.ctx.time = 1.0;
  w.counted(items);
  w.ctx.time = 1.01;  // still frame 10
  EXPECT_EQ(w.counted(items).second, 2u);
  w.ctx.time = 1.1;  // frame 11
  // The glow misses as well as the video, although its own record is unchanged, because its key
  // includes the video before it.
  EXPECT_EQ(w.counted(items).second, 0u);
  // A time-independent stack keys on the seed 0 under any time.
  std::vector<StackItem> still = {fill("a", 1, 1, 1)};
  w.ctx.time = 1.0;
  w.counted(still);
  w.ctx.time = 2.0;
  EXPECT_EQ(w.counted(still).second, 1u);
}

// A layer that leaves its frame rate and frame count to its source (they are 0 in its
// record) shows the frame the source's timing gives: the keys follow that frame.
TEST(RenderStackWalk, TimeSourcesTakeTheFrameRateAndCountOfTheSource) {
  fx::VideoFrameServices videos;
  videos.timing = [](const std::string& id) -> std::optional<fx::VideoSourceTiming> {
    if (id != "clip") return std::nullopt;
    return fx::VideoSourceTiming{10.0, 100};
  };
  fx::register_video_frame_services(videos);
  // The registration is global, so it must be undone when the test ends. A destructor does this
  // even when a failed ASSERT returns early; otherwise later tests would see this timing.
  struct Unregister {
    ~Unregister() { fx::register_video_frame_services(std::nullopt); }
  } unregister;

  Walk w;
  const std::vector<StackItem> items = {
      effect("v", "image", qj::Value{{"sourceKind", "video"}, {"videoId", "clip"}}),
      effect("c", "glow")};
  w.ctx.time = 1.0;  // frame 10
  w.counted(items);
  w.ctx.time = 1.01;  // still frame 10
  EXPECT_EQ(w.counted(items).second, 2u);
  w.ctx.time = 1.1;  // frame 11
  EXPECT_EQ(w.counted(items).second, 0u);
  // At 10 frames a second, 12.0 would be frame 120 and 13.0 frame 130. Both are held at 99, the
  // last of 100 frames, so the second of them hits.
  w.ctx.time = 12.0;  // past the last frame: frame 99
  EXPECT_EQ(w.counted(items).second, 0u);
  w.ctx.time = 13.0;  // still frame 99
  EXPECT_EQ(w.counted(items).second, 2u);
}

TEST(RenderStackWalk, LiveSourcesHaveNoKeysFromThereOn) {
  StackItem live = effect("cam", "image", qj::Value{{"sourceKind", "live"}});
  EXPECT_TRUE(stack_uses_live_source(live));
  EXPECT_TRUE(stack_uses_live_source(group("g", {live})));
  // The source kind counts only on an effect type that reads a source; the same parameter on a
  // glow does not make the stack live.
  EXPECT_FALSE(stack_uses_live_source(effect("cam", "glow", qj::Value{{"sourceKind", "live"}})));
  StackItem disabled = live;
  as_effect(disabled).enabled = false;
  EXPECT_FALSE(stack_uses_live_source(disabled));

  Walk w;
  std::vector<StackItem> items = {fill("a", 1, 1, 1), live, effect("c", "glow")};
  w.counted(items);
  // Only the fill before the live layer is stored. The live layer and the glow after it get no
  // key, so the second render has one hit and runs two effects.
  EXPECT_EQ(w.cache.entry_count(), 1u);
  EXPECT_EQ(w.counted(items), (std::pair<int, uint64_t>{2, 1}));
}

TEST(RenderStackWalk, CancelledRenderStopsBeforeTheNextItem) {
  reset_render_generations_for_tests();
  Walk w;
  const uint64_t mine = take_render_generation();
  announce_render(mine, false);
  // The scope makes this the current render of the thread. Without it the walk would have no
  // generation to compare with the newer one.
  RenderScope scope(mine, false);
  ASSERT_TRUE(w.run(ten_items()).has_value());
  const uint64_t newer = take_render_generation();
  announce_render(newer, false);
  // The first run left all ten items in the cache, yet this one fails at effect 0: the
  // cancellation check comes before the first item is taken from the cache.
  auto r = w.run(ten_items());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "RENDER_CANCELLED:render aborted before effect 0");
}

// Arms of the cancellation tests: "reaction_diffusion" adds 1 like "glow", except that
// while `cancel_in_effect()` is set it cancels the render (a newer render arrives while it
// runs) and hands its input back, as the real effect does when it finds its render cancelled.
std::atomic<bool>& cancel_in_effect() {
  static std::atomic<bool> on{false};
  return on;
}
std::expected<fx::CpuArmResult, std::string> hand_back_arm(const fx::CpuArmCall& c) {
  // The exchange clears the flag as it reads it, so one armed call cancels and the next call adds
  // 1 as usual. That lets the second render of a test use the same arm without any reset.
  if (!cancel_in_effect().exchange(false)) return add_arm(c);
  ++effect_runs();
  // The cancellation comes before the frame is returned, so the walk receives this frame when its
  // render is already cancelled.
  cancel_render();
  return fx::CpuArmResult{fx::CpuFrame{
      {c.request.pixels.begin(), c.request.pixels.end()}, c.request.width, c.request.height}};
}
const WalkServices& hand_back_services() {
  // All three objects are static because the walk context keeps only a pointer to the services,
  // which in turn point to the dispatch table; they must outlive each render.
  static const fx::CpuEffectArm arms[] = {
      {"lut", "", fill_arm}, {"glow", "", add_arm}, {"reaction_diffusion", "", hand_back_arm}};
  static const fx::DispatchServices dispatch{nullptr, nullptr, arms, {}};
  static const WalkServices s{&dispatch, {}, {}, {}};
  return s;
}

// The frame an effect hands back once its render is cancelled is not its result: nothing
// made after the cancellation is cached, even when the effect is the last item of its list
// and no check follows it, so the next render of the same stack runs the effect.
TEST(RenderStackWalk, NothingMadeAfterACancellationIsCached) {
  const struct {
    const char* name;
    std::vector<StackItem> items;
    size_t cached;  // entries the cancelled render leaves
  } cases[] = {
      {"last item", {fill("base", 10, 20, 30), effect("rd", "reaction_diffusion")}, 1},
      {"last child of a group",
       {fill("base", 10, 20, 30),
        group("g", {effect("a", "glow"), effect("rd", "reaction_diffusion")})},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_render_generations_for_tests();
    EffectCache cache;
    StackWalkContext ctx = walk_context(&cache, 4, 3);
    ctx.services = &hand_back_services();
    const WalkFrame input = solid(4, 3, 0, 0, 0, 255);
    // The base is 10 and each effect adds 1: 11 for the plain list, 12 for the one whose group
    // also holds a glow.
    const uint8_t expected = c.cached == 1 ? 11 : 12;
    {
      const uint64_t cancelled = take_render_generation();
      announce_render(cancelled, false);
      // The inner block ends this scope before the next render opens its own, so the second render
      // does not run under the cancelled generation.
      RenderScope scope(cancelled, false);
      cancel_in_effect() = true;
      auto r = render_nested_stack_cached(c.items, input, ctx, std::nullopt);
      // The render still succeeds, since the cancelled effect is the last thing to run and no
      // later check turns it into an error. That makes the entry count below the real test.
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ((*r->bytes)[0], expected - 1);  // the handed-back input
      // The plain list leaves the base alone. The group case leaves the base and the glow child,
      // but neither the cancelled effect nor the group's own frame.
      EXPECT_EQ(cache.entry_count(), c.cached);
    }
    const uint64_t next = take_render_generation();
    announce_render(next, false);
    RenderScope scope(next, false);
    auto r = render_nested_stack_cached(c.items, input, ctx, std::nullopt);
    ASSERT_TRUE(r.has_value()) << r.error();
    // Had the handed-back frame been cached, this render would take it and stay one lower, at 10
    // or 11.
    EXPECT_EQ((*r->bytes)[0], expected);
  }
}

TEST(RenderStackWalk, GroupAsFirstItemSaltsItsChildrenWithRoot) {
  Walk w;
  std::vector<StackItem> items = {group("g", {fill("child", 5, 6, 7)})};
  ASSERT_TRUE(w.run(items).has_value());
  base::SipHasher child;
  // The salt is made of the group id and "root", which stands where no item comes before the
  // group. It must be written before the child's own hash, because the hasher depends on order.
  child.write_text("group-in-g-root");
  hash_stack_item(std::get<GroupDescriptor>(items[0].value).children[0], child);
  EXPECT_TRUE(w.cache.contains(prefix_cache_key(child, 0, 4, 3, 1.0f, 0)));
  // A second render takes the group from the cache and skips its child walk.
  EXPECT_EQ(w.counted(items), (std::pair<int, uint64_t>{0, 1}));
}

TEST(RenderStackWalk, PortalOutputBeforeItsInputRendersTransparent) {
  Walk w;
  // The output comes first, when nothing has entered portal "p" yet. It adds an empty layer, and
  // the fill below stays visible.
  std::vector<StackItem> items = {fill("a", 50, 60, 70), portal("out", PortalRole::output, "p"),
                                  portal("in", PortalRole::input, "p")};
  auto r = w.run(items);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((std::vector<uint8_t>(r->bytes->begin(), r->bytes->begin() + 4)),
            (std::vector<uint8_t>{50, 60, 70, 255}));
}

TEST(RenderStackWalk, PortalInputInsideAGroupFeedsALaterOutput) {
  Walk w;
  // The opaque fill "b" hides the group's frame, so red 50 at the end can only have come through
  // the portal.
  std::vector<StackItem> items = {
      group("g", {fill("a", 50, 60, 70), portal("in", PortalRole::input, "p")}), fill("b", 1, 2, 3),
      portal("out", PortalRole::output, "p")};
  auto r = w.run(items);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((std::vector<uint8_t>(r->bytes->begin(), r->bytes->begin() + 4)),
            (std::vector<uint8_t>{50, 60, 70, 255}));
  // Changing what enters the portal changes the keys of the items after the output.
  auto changed = items;
  std::get<GroupDescriptor>(changed[0].value).children[0] = fill("a", 9, 9, 9);
  effect_runs() = 0;
  auto r2 = w.run(changed);
  ASSERT_TRUE(r2.has_value());
  // The output item itself is unchanged. If its key ignored what the portal carries, the walk
  // could return the old frame with red 50 here.
  EXPECT_EQ((*r2->bytes)[0], 9);
}

// A group holding a portal input is walked again on later renders, so that an output after
// it keeps drawing the input's frame whether the group's own frame is cached or not.
TEST(RenderStackWalk, PortalInputInsideACachedGroupStillFeedsALaterOutput) {
  Walk w;
  // The input sits two groups deep, so the search for portal inputs has to go through nested
  // groups and not just the direct children.
  std::vector<StackItem> items = {
      group("g", {fill("a", 50, 60, 70), group("inner", {portal("in", PortalRole::input, "p")})}),
      fill("b", 1, 2, 3), portal("out", PortalRole::output, "p")};
  auto first = w.run(items);
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ((*first->bytes)[0], 50);
  struct Case {
    const char* name;
    uint8_t after_group;
  };
  // In the first case the whole stack is as before. In the second, fill "b" gets a new key, so the
  // output has to be drawn again although the group before it is unchanged.
  for (const Case& c : {Case{"unchanged", 1}, Case{"item after the group changed", 7}}) {
    SCOPED_TRACE(c.name);
    auto edited = items;
    edited[1] = fill("b", c.after_group, 2, 3);
    auto r = w.run(edited);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ((std::vector<uint8_t>(r->bytes->begin(), r->bytes->begin() + 4)),
              (std::vector<uint8_t>{50, 60, 70, 255}));
  }
}

TEST(RenderStackWalk, PortalInputAtAnotherSizeGivesATransparentLayer) {
  Walk w;
  // The input records a frame 4 pixels wide, and the crop then halves the current frame to 2. The
  // recorded frame no longer fits, so the output leaves the cropped frame as it is.
  std::vector<StackItem> items = {fill("a", 50, 60, 70), portal("in", PortalRole::input, "p"),
                                  effect("c", "crop"), portal("out", PortalRole::output, "p")};
  auto r = w.run(items);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->width, 2u);
  EXPECT_EQ((std::vector<uint8_t>(r->bytes->begin(), r->bytes->begin() + 4)),
            (std::vector<uint8_t>{50, 60, 70, 255}));
}

TEST(RenderStackWalk, MaskMultipliesTheLayerAlpha) {
  Walk w;
  StackItem top = fill("top", 255, 255, 255);
  // The last two flags are the inversion and the disabling of the mask. The mask fill has alpha
  // 128, so the opaque white layer ends up with alpha 128 over black.
  MaskGroup mask{"m",
                 {fill("mfill", 255, 255, 255, 128)},
                 MaskSource::transparent,
                 MaskInterpretation::alpha,
                 {},
                 false,
                 false};
  as_effect(top).mask = mask;
  auto r = w.run({fill("base", 0, 0, 0), top});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((std::vector<uint8_t>(r->bytes->begin(), r->bytes->begin() + 4)),
            pixel::composite_normal_over(std::vector<uint8_t>{0, 0, 0, 255},
                                  std::vector<uint8_t>{255, 255, 255, 128}, 1.0f));
}

TEST(RenderStackWalk, FailedMaskMultiplyFailsTheItem) {
  Walk w;
  StackItem broken = effect("broken", "text");
  as_effect(broken).mask = MaskGroup{"m",
                                     {fill("mfill", 255, 255, 255)},
                                     MaskSource::transparent,
                                     MaskInterpretation::alpha,
                                     {},
                                     false,
                                     false};
  auto r = w.run({fill("base", 0, 0, 0), broken});
  ASSERT_FALSE(r.has_value());
  // The error of the multiply step comes back unchanged as the error of the whole render; the item
  // is neither skipped nor drawn without its mask.
  EXPECT_EQ(r.error(), "Image buffer too small");
}

TEST(RenderStackWalk, OpacityZeroKeepsTheBackdropAndNaNOpacityIsFull) {
  Walk w;
  StackItem top = fill("top", 200, 100, 0);
  as_effect(top).opacity = 0.0f;
  auto r = w.run({fill("base", 1, 2, 3), top});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((std::vector<uint8_t>(r->bytes->begin(), r->bytes->begin() + 4)),
            (std::vector<uint8_t>{1, 2, 3, 255}));
  // NaN has to be caught before it enters the blend arithmetic. It counts as 1.0, so the expected
  // pixel is the screen blend at full opacity.
  as_effect(top).opacity = std::numeric_limits<float>::quiet_NaN();
  as_effect(top).blendMode = "screen";
  r = w.run({fill("base", 1, 2, 3), top});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((std::vector<uint8_t>(r->bytes->begin(), r->bytes->begin() + 4)),
            pixel::blend_layer_pixels(std::vector<uint8_t>{1, 2, 3, 255},
                               std::vector<uint8_t>{200, 100, 0, 255}, 1.0f, "screen"));
}

// A channel opacity that is not full lays the translucent layer over the base before each
// channel is mixed with the base (as the GPU composite does), also when the item changes
// the frame's size; the layer is not simply copied in.
TEST(RenderStackWalk, ChannelOpacityLaysTheLayerOverTheBase) {
  const pixel::ChannelOpacity channels{0.5f, 1.0f, 1.0f, 1.0f};
  struct Case {
    const char* name;
    std::vector<StackItem> below;  // the items that make the base
    StackItem top;                 // takes the channel opacity
    std::vector<uint8_t> base_px, layer_px;
  };
  // In the first case, laying half-transparent blue over red 200 leaves a red of about 100, and
  // mixing that half and half with the base gives about 150. Copying the layer in would give about
  // 100 instead.
  std::vector<Case> cases = {
      {"same size",
       {fill("base", 200, 0, 0)},
       fill("top", 0, 0, 255, 128),
       {200, 0, 0, 255},
       {0, 0, 255, 128}},
      {"size change",
       {fill("base", 0, 0, 255, 128)},
       effect("top", "crop"),
       {0, 0, 255, 128},
       {0, 0, 255, 128}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Walk w;
    as_effect(c.top).channelOpacity = channels;
    std::vector<StackItem> items = c.below;
    items.push_back(c.top);
    auto r = w.run(items);
    ASSERT_TRUE(r.has_value()) << r.error();
    // The frames are one flat colour, so a composite of a single pixel gives the value expected at
    // the first pixel of the render.
    auto want = pixel::composite_layer_bytes(c.base_px, 1, 1, c.layer_px, 1, 1, std::nullopt, 1.0f,
                                             true, channels);
    ASSERT_TRUE(want.has_value());
    EXPECT_EQ((std::vector<uint8_t>(r->bytes->begin(), r->bytes->begin() + 4)), *want);
  }
}

TEST(RenderStackWalk, SelfContainedGroupIsPlacedOnTheCurrentSize) {
  Walk w;
  w.input = solid(8, 6, 0, 0, 0, 255);
  w.ctx.canvas_width = 8;
  w.ctx.canvas_height = 6;
  // The crop halves the 8x6 canvas inside the group, which leaves a 4x3 layer. As the group is
  // self-contained, the frame outside keeps its 8x6 size.
  StackItem g = group("g", {fill("inner", 9, 9, 9), effect("c", "crop")}, true);
  auto r = w.run({g});
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->width, 8u);
  ASSERT_EQ(r->height, 6u);
  // The 4x3 layer sits where the crop's own (untransformed) settings put it: the top-left
  // corner; the rest is the black frame below.
  auto px = [&](int x, int y) {
    return std::vector<uint8_t>(r->bytes->begin() + (y * 8 + x) * 4,
                                r->bytes->begin() + (y * 8 + x) * 4 + 4);
  };
  EXPECT_EQ(px(0, 0), (std::vector<uint8_t>{9, 9, 9, 255}));
  // Pixel (3, 2) is the last one inside the 4x3 layer and (4, 3) the first diagonal one outside
  // it, so an offset wrong by one pixel fails one of these checks.
  EXPECT_EQ(px(3, 2), (std::vector<uint8_t>{9, 9, 9, 255}));
  EXPECT_EQ(px(4, 3), (std::vector<uint8_t>{0, 0, 0, 255}));
}

TEST(RenderStackWalk, SelfContainedGroupSizeIsLimited) {
  GroupDescriptor g;
  g.selfContained = true;
  g.children = {effect("img", "image", qj::Value{{"assetWidth", 20000}, {"assetHeight", 10000}})};
  as_effect(g.children[0]).enabled = true;
  // The longer side is brought down to 16384, a factor of 0.8192, and the same factor takes 10000
  // to 8192, so the proportions stay.
  EXPECT_EQ(self_contained_group_size(g, 10, 10, 100, 50, 1.0f),
            (std::pair<uint32_t, uint32_t>{16384, 8192}));
  // With no child left to give a media size, this source falls back to 100x50, while the automatic
  // one below takes the 10x10 of the first pair.
  g.resolutionSource = ResolutionSource::media;
  g.children.clear();
  EXPECT_EQ(self_contained_group_size(g, 10, 10, 100, 50, 1.0f),
            (std::pair<uint32_t, uint32_t>{100, 50}));
  g.resolutionSource = ResolutionSource::automatic;
  EXPECT_EQ(self_contained_group_size(g, 10, 10, 100, 50, 1.0f),
            (std::pair<uint32_t, uint32_t>{10, 10}));
}

StackItem crop_item(float tx, float ty, bool flip = false, float rotate = 0) {
  qj::Value t{{"translate", {{"x", tx}, {"y", ty}}},
              {"rotate", rotate},
              {"scale", {{"x", 0.5}, {"y", 0.5}}},
              {"anchor", {{"x", 0.5}, {"y", 0.5}}}};
  return effect("crop", "crop", qj::Value{{"transform", t}, {"flipHorizontal", flip}});
}

TEST(RenderPlacement, CropOffsetsAndCentring) {
  using P = std::pair<int64_t, int64_t>;
  // With no crop the layer is centred: (1280 - 640) / 2 is 320 and (720 - 360) / 2 is 180. A layer
  // larger than its target gets negative offsets by the same rule.
  EXPECT_EQ(crop_placement_offset({}, 640, 360, 640, 360, 1280, 720), (P{320, 180}));
  EXPECT_EQ(crop_placement_offset({}, 1280, 720, 1280, 720, 640, 360), (P{-320, -180}));
  EXPECT_EQ(crop_placement_offset({crop_item(0.5f, 0.5f)}, 500, 500, 1000, 1000, 1000, 1000),
            (P{250, 250}));
  // The translation places the layer's centre: 0.2 of 1000 is 200, less half of 500 gives -50.
  EXPECT_EQ(crop_placement_offset({crop_item(0.2f, 0.5f)}, 500, 500, 1000, 1000, 1000, 1000),
            (P{-50, 250}));
  // A flip, a rotation even as small as 0.002, or a second crop in an open group each drop the
  // translation, and the layer is centred at 250.
  EXPECT_EQ(crop_placement_offset({crop_item(0.2f, 0.5f, true)}, 500, 500, 1000, 1000, 1000, 1000),
            (P{250, 250}));
  EXPECT_EQ(crop_placement_offset({crop_item(0.2f, 0.5f, false, 0.002f)}, 500, 500, 1000, 1000,
                                  1000, 1000),
            (P{250, 250}));
  EXPECT_EQ(crop_placement_offset({group("inner", {crop_item(0.2f, 0.5f)}), crop_item(0.2f, 0.5f)},
                                  500, 500, 1000, 1000, 1000, 1000),
            (P{250, 250}));
  // A crop inside a self-contained group does not count as a second one, so the outer crop's
  // translation applies again.
  EXPECT_EQ(
      crop_placement_offset({group("inner", {crop_item(0.2f, 0.5f)}, true), crop_item(0.2f, 0.5f)},
                            500, 500, 1000, 1000, 1000, 1000),
      (P{-50, 250}));
  // Only the centre part of a larger layer is copied.
  auto big = solid(4, 4, 7, 7, 7, 255);
  // The offset is (2 - 4) / 2 = -1 on both axes, so rows and columns 1 and 2 of the layer are
  // kept.
  auto placed = place_at(*big.bytes, 4, 4, {}, 4, 4, 2, 2);
  EXPECT_EQ(placed, *solid(2, 2, 7, 7, 7, 255).bytes);
}

TEST(RenderGroupKeys, GroupInputKeyIsStableAndFollowsThePrefix) {
  std::vector<StackItem> items = {fill("a", 1, 1, 1), fill("b", 2, 2, 2)};
  const std::string k = group_input_cache_key("g", nullptr, items, 2, 1, 4, 3, 1.0f, 0);
  EXPECT_EQ(group_input_cache_key("g", nullptr, items, 2, 1, 4, 3, 1.0f, 0), k);
  EXPECT_TRUE(k.starts_with("group-in-g-"));
  auto changed = items;
  as_effect(changed[0]).parameters["r"] = 3;
  EXPECT_NE(group_input_cache_key("g", nullptr, changed, 2, 1, 4, 3, 1.0f, 0), k);
}

TEST(RenderFieldStack, ConstantAndHostMasks) {
  Walk w;
  // A mask without children is constant: 0, or 255 when inverted. It has one byte per pixel, so
  // 3x2 gives 6 bytes. A mask whose children are all disabled behaves the same way.
  MaskGroup empty{"m", {}, MaskSource::transparent, {}, {}, true, false};
  auto inv = render_field_stack_source(empty, 3, 2, w.ctx, std::nullopt, nullptr);
  ASSERT_TRUE(inv.has_value());
  EXPECT_EQ(inv->mask.bytes, std::vector<uint8_t>(6, 255));
  StackItem off = fill("off", 1, 1, 1);
  as_effect(off).enabled = false;
  MaskGroup only_disabled{"m", {off}, MaskSource::transparent, {}, {}, false, false};
  EXPECT_EQ(
      render_field_stack_source(only_disabled, 3, 2, w.ctx, std::nullopt, nullptr)->mask.bytes,
      std::vector<uint8_t>(6, 0));
  // The crop turns 4x2 into 2x1. A mask of another size than its host is an error and is not
  // scaled to fit.
  MaskGroup shrinking{"m", {effect("c", "crop")}, MaskSource::transparent, {}, {}, false, false};
  auto bad = render_field_stack_source(shrinking, 4, 2, w.ctx, std::nullopt, nullptr);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "Mask group m rendered at 2x1 but host mask expects 4x2");
  std::vector<uint8_t> host(16, 0);
  const uint64_t a = mask_host_source_key(2, 2, host);
  host[5] = 1;
  EXPECT_NE(mask_host_source_key(2, 2, host), a);
}

}  // namespace
}  // namespace quorvane::renderer

namespace quorvane::renderer {
namespace {

using namespace test;

// Each call starts a new hasher, so two results differ only by what the item's portal outputs
// wrote into it.
uint64_t portal_feed(const StackItem& item, const StackCheckpoints& store, bool& found) {
  base::SipHasher h;
  hash_portal_outputs(item, store, h, found);
  return h.finish();
}

TEST(RenderStackWalk, PortalOutputsFeedTheKeyOfTheirInput) {
  StackItem out = group("g", {portal("out", PortalRole::output, "p")});
  StackCheckpoints none(true), a(true), b(true);
  // The frame pointer is null because only the checkpoint's key enters the hash; the pixels are
  // not needed.
  a.entries["p"] = LayerCheckpoint{"portal-p-aaa", nullptr, 1, 1};
  b.entries["p"] = LayerCheckpoint{"portal-p-bbb", nullptr, 1, 1};
  bool found = false;
  const uint64_t h_none = portal_feed(out, none, found);
  EXPECT_TRUE(found);
  EXPECT_NE(portal_feed(out, a, found), h_none);
  EXPECT_NE(portal_feed(out, a, found), portal_feed(out, b, found));
  StackItem disabled = out;
  std::get<GroupDescriptor>(disabled.value).enabled = false;
  // This needs a flag of its own, since the earlier one is already true and could not show that a
  // disabled group adds nothing.
  bool found_disabled = false;
  portal_feed(disabled, a, found_disabled);
  EXPECT_FALSE(found_disabled);
}

TEST(RenderCancellation, GenerationZeroIsNeverCancelled) {
  reset_render_generations_for_tests();
  take_render_generation();
  // There is now a cancelled state for a render to notice, so the checks below show that
  // generation zero, or having no scope at all, ignores it.
  cancel_render();
  EXPECT_FALSE(render_cancelled());  // no current render on this thread
  RenderScope zero(0, false);
  EXPECT_FALSE(render_cancelled());
  EXPECT_TRUE(check_render_cancelled("x").has_value());
}

TEST(RenderStackWalk, TemporalSitesReadTheirHistoryAndAreCaptured) {
  EffectCache cache;
  StackWalkContext ctx = walk_context(&cache, 2, 2);
  TemporalHistories histories;
  // Each frame is 2x2 with four bytes per pixel, hence 16 bytes, and the newest generation comes
  // first. The map key is "effect:" plus the effect's id and must match the site for the history
  // to be found.
  histories["effect:echo"] = {StoredFrame{share_bytes(std::vector<uint8_t>(16, 1)), 5, 0, 2, 2, 0},
                              StoredFrame{share_bytes(std::vector<uint8_t>(16, 2)), 4, 0, 2, 2, 0}};
  TemporalRenderContext temporal(std::move(histories), 0, true);
  ctx.temporal = &temporal;
  std::vector<StackItem> items = {fill("a", 3, 3, 3), effect("echo", "temporal_frame_echo"),
                                  effect("after", "glow")};
  // The value -1 cannot be a history size, so the later check for 2 proves that the temporal
  // effect ran in this render.
  last_history_size() = -1;
  auto r = render_nested_stack_cached(items, solid(2, 2, 0, 0, 0, 255), ctx, std::nullopt);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(last_history_size().load(), 2);
  auto caps = record_temporal_captures(&temporal);
  ASSERT_EQ(caps.size(), 1u);
  EXPECT_EQ(caps[0].site_id, "effect:echo");
  EXPECT_EQ(caps[0].bytes[0], 3);
  // The collecting site has no key; the item before it is cached.
  EXPECT_EQ(cache.entry_count(), 2u);
}

}  // namespace
}  // namespace quorvane::renderer
