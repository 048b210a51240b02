// Progress events of the cached walk: one scope per item, nested scopes for groups and
// masks, the scope an effect reports through while it runs, and the render entry's choice
// to send none for animation frames.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "effects/runtime/render_progress.h"
#include "render_test_support.h"
#include "renderer/render/cancellation.h"
#include "renderer/render/render_entry.h"

namespace quorvane::renderer {
namespace {

using namespace test;

// Collects the progress events that the cached walk and the render entry send, and checks their
// values, positions, labels and ancestors. A Sink hands out a reporter whose emitter turns each
// JSON payload into an Event; ProgressWalk attaches it to a walk context, and EntryProgress passes
// it through the render inputs. Small fake effect arms do the pixel work, one of which also
// reports progress itself. Events pile up across runs, so tests clear them between walks. The
// emitter keeps a pointer to its Sink, which must therefore outlive the reporter.
struct Event {
  std::string name;
  float value = 0;
  std::optional<uint32_t> index, total;
  std::optional<float> effect_value;
  std::optional<std::string> label;
  std::vector<std::tuple<std::string, uint32_t, uint32_t>> ancestors;
};

struct Sink {
  std::mutex mutex;
  std::vector<Event> events;

  // The emitter checks for generation 7 whatever is passed here, so events sent under another
  // generation fail the test.
  effects::RenderProgressReporter reporter(uint64_t generation = 7) {
    effects::RenderProgressReporter r;
    r.generation = generation;
    r.emitter = std::make_shared<const effects::ProgressEmitter>(
        [this](std::string_view name, const json::Value& p) {
          EXPECT_EQ(p["generation"].get<uint64_t>(), 7u);
          Event e;
          e.name = std::string(name);
          e.value = p["value"].get<float>();
          // Null fields stay nullopt, so a test can tell an absent value from a zero.
          if (!p["effectIndex"].is_null()) e.index = p["effectIndex"].get<uint32_t>();
          if (!p["effectTotal"].is_null()) e.total = p["effectTotal"].get<uint32_t>();
          if (!p["effectValue"].is_null()) e.effect_value = p["effectValue"].get<float>();
          if (!p["effectName"].is_null()) e.label = p["effectName"].get<std::string>();
          for (const auto& a : p["ancestors"]) {
            e.ancestors.emplace_back(a["containerId"].get<std::string>(),
                                     a["indexInContainer"].get<uint32_t>(),
                                     a["totalInContainer"].get<uint32_t>());
          }
          // The event is parsed into a local first, so the lock covers nothing but the append.
          std::lock_guard lock(mutex);
          events.push_back(std::move(e));
        });
    return r;
  }
};

// An effect that reports half its work through the thread's installed reporter, as long
// CPU kernels do.
std::expected<fx::CpuArmResult, std::string> half_reporting_arm(const fx::CpuArmCall& c) {
  // Without an installed reporter the pointer is null and the arm just returns its input pixels
  // unchanged.
  if (const auto* r = effects::current_progress_reporter()) effects::emit_render_progress(*r, 0.5f);
  return fx::CpuArmResult{fx::CpuFrame{
      {c.request.pixels.begin(), c.request.pixels.end()}, c.request.width, c.request.height}};
}
const fx::CpuEffectArm kArms[] = {
    {"lut", "", fill_arm}, {"glow", "", add_arm}, {"gradient_map", "", half_reporting_arm}};
// kServices points to kDispatch and that to kArms; all three are namespace-scope constants, so the
// pointers hold for the whole run.
const fx::DispatchServices kDispatch{nullptr, nullptr, kArms, {}};
const WalkServices kServices{&kDispatch, {}, {}, {}};

// Members are initialised in the order declared: root needs sink and ctx needs cache, so the order
// matters. ctx also points at root inside the same object, which is sound because the mutex in
// sink rules out copying or moving it.
struct ProgressWalk {
  EffectCache cache;
  Sink sink;
  effects::RenderProgressReporter root = sink.reporter();
  StackWalkContext ctx = walk_context(&cache, 4, 3);
  ProgressWalk() {
    ctx.services = &kServices;
    ctx.progress = &root;
  }
  std::expected<WalkFrame, std::string> run(const std::vector<StackItem>& items) {
    // Counts top-level items only. It divides the progress range, so three items get a third each,
    // while a group's children split the group's third among themselves.
    ctx.item_count = static_cast<uint32_t>(items.size());
    return render_nested_stack_cached(items, solid(4, 3, 0, 0, 0, 255), ctx, std::nullopt);
  }
};

// Works for effect items alone: std::get throws if the item holds a group.
StackItem named(StackItem item, std::string name) {
  std::get<EffectDescriptor>(item.value).name = std::move(name);
  return item;
}

TEST(RenderProgress, EachItemReportsItsShareStartAndEndWithPositionAndLabel) {
  ProgressWalk w;
  StackItem grp = group("g1", {effect("c1", "glow"), effect("c2", "glow")});
  std::get<GroupDescriptor>(grp.value).name = "Looks";
  ASSERT_TRUE(w.run({named(fill("base", 1, 2, 3), "Base"), grp, effect("last", "gradient_map")}));

  const auto& ev = w.sink.events;
  for (const Event& e : ev) EXPECT_EQ(e.name, "quorvane:render-progress");
  // base: 0 and 1; group: 0, its two children 0 and 1 each, 1; last: 0, 0.5 from the
  // effect itself, 1.
  ASSERT_EQ(ev.size(), 2u + 6u + 3u);
  auto near = [](float a, float b) { return std::fabs(a - b) < 1e-5f; };

  // In this list 0 and 1 belong to the base, 2 and 7 to the group, 3 to 6 to its children and 8 to
  // 10 to the last item.
  EXPECT_TRUE(near(ev[0].value, 0.0f));
  EXPECT_TRUE(near(ev[1].value, 1.0f / 3));
  // Positions count from 1, not 0.
  EXPECT_EQ(ev[0].index, 1u);
  EXPECT_EQ(ev[0].total, 3u);
  EXPECT_EQ(ev[0].label, "Base");
  EXPECT_TRUE(ev[0].ancestors.empty());

  EXPECT_EQ(ev[2].label, "Looks");
  EXPECT_TRUE(near(ev[2].value, 1.0f / 3));
  // Children: ancestors carry the group with its position, values split the group's third.
  for (size_t k = 3; k < 7; ++k) {
    ASSERT_EQ(ev[k].ancestors.size(), 1u);
    // The container is the second of three items at the top level, again counted from 1.
    EXPECT_EQ(ev[k].ancestors[0], std::make_tuple(std::string("g1"), 2u, 3u));
    EXPECT_EQ(ev[k].total, 2u);
    EXPECT_EQ(ev[k].label, "Glow");  // no name: the type in title case
  }
  EXPECT_EQ(ev[3].index, 1u);
  EXPECT_TRUE(near(ev[4].value, 0.5f));  // end of child 1 = 1/3 + 1/6
  EXPECT_EQ(ev[5].index, 2u);
  EXPECT_TRUE(near(ev[6].value, 2.0f / 3));
  // The second child already ended at 1/3 + 1/6 + 1/6, so the end of the group repeats 2/3 rather
  // than moving on.
  EXPECT_TRUE(near(ev[7].value, 2.0f / 3));
  EXPECT_TRUE(ev[7].ancestors.empty());

  // The effect's own report lands in the middle of the item's share, with its index.
  EXPECT_EQ(ev[9].label, "Gradient Map");
  EXPECT_EQ(ev[9].index, 3u);
  // Half of the last third: 2/3 + 1/6, about 0.833. The effect's own 0.5 travels unscaled in
  // effect_value.
  EXPECT_TRUE(near(ev[9].value, 2.0f / 3 + 0.5f / 3));
  EXPECT_TRUE(near(*ev[9].effect_value, 0.5f));
  EXPECT_TRUE(near(ev[10].value, 1.0f));
}

TEST(RenderProgress, CacheHitsReportOnlyTheirEnd) {
  ProgressWalk w;
  const std::vector<StackItem> items = {fill("a", 1, 2, 3), group("g", {effect("c", "glow")}),
                                        effect("b", "glow")};
  ASSERT_TRUE(w.run(items));
  // Drops the events of the first run but keeps the cache it filled, which is what makes the
  // second run all hits.
  w.sink.events.clear();
  ASSERT_TRUE(w.run(items));
  // Every item is a hit (a group hit skips its children): one event each, at its end.
  ASSERT_EQ(w.sink.events.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(w.sink.events[i].value, (i + 1) / 3.0, 1e-5);
    EXPECT_EQ(w.sink.events[i].index, i + 1);
  }
}

TEST(RenderProgress, MaskRendersReportUnderTheMaskScopeAndSceneFieldsNot) {
  ProgressWalk w;
  StackItem masked = fill("top", 200, 0, 0);
  MaskGroup mask;
  mask.id = "m";
  mask.children = {fill("shape", 255, 255, 255)};
  as_effect(masked).mask = mask;
  ASSERT_TRUE(w.run({masked}));
  std::vector<std::string> containers;
  for (const Event& e : w.sink.events) {
    // Events without ancestors come from the masked layer itself and are left out.
    if (!e.ancestors.empty()) containers.push_back(std::get<0>(e.ancestors[0]));
  }
  // The container id is built from the host layer's id, not the mask's own id "m". The two entries
  // are the start and end of the mask's one child.
  EXPECT_EQ(containers, (std::vector<std::string>{"mask:top", "mask:top"}));

  // Without a label (a 3D scene's field stack) the nested render reports nothing.
  w.sink.events.clear();
  // The context still has its reporter, so the silence is due to the null label passed last.
  ASSERT_TRUE(render_field_stack_source(mask, 4, 3, w.ctx, std::nullopt, nullptr));
  EXPECT_TRUE(w.sink.events.empty());
}

TEST(RenderProgress, NoReporterSendsNothingAndAnItemCountOfZeroCountsAsOne) {
  ProgressWalk w;
  w.ctx.progress = nullptr;
  ASSERT_TRUE(w.run({fill("a", 1, 2, 3)}));
  EXPECT_TRUE(w.sink.events.empty());

  w.ctx.progress = &w.root;
  // Taking zero as one keeps the share defined: item 0 then covers the whole range from 0 to 1.
  w.ctx.item_count = 0;
  auto scope = item_progress_scope(w.ctx, fill("a", 1, 2, 3), 0);
  ASSERT_TRUE(scope.has_value());
  EXPECT_EQ(scope->effect_total, 1u);
  EXPECT_FLOAT_EQ(scope->range_end, 1.0f);
  // An index past the count stays inside the walk's range.
  auto past = item_progress_scope(w.ctx, fill("a", 1, 2, 3), 3);
  // Index 3 of a count of 1 would otherwise give a range from 3 to 4; both ends are held at 1.
  EXPECT_FLOAT_EQ(past->range_start, 1.0f);
  EXPECT_FLOAT_EQ(past->range_end, 1.0f);
}

struct EntryProgress : ::testing::Test {
  image::ImageStateManager image;
  EffectCache cache;
  LastRenderState last_render;
  LastStackState last_stack;
  Sink sink;
  effects::RenderProgressReporter reporter = sink.reporter();

  void SetUp() override {
    // Generation numbers live outside the fixture, so they are reset to keep one test from
    // affecting the next.
    reset_render_generations_for_tests();
    ASSERT_TRUE(image.set_blank_canvas(2, 2, image::ColorSpace::Srgb, std::nullopt));
  }
  std::expected<std::vector<uint8_t>, std::string> render(bool for_animation) {
    RenderInputs in;
    in.items = {fill("a", 1, 2, 3), effect("b", "glow")};
    in.image_state = &image;
    in.effect_cache = &cache;
    in.last_render = &last_render;
    in.last_stack = &last_stack;
    in.services = &kServices;
    in.progress = &reporter;
    in.for_animation = for_animation;
    in.policy = for_animation ? StackStorePolicy::skip : StackStorePolicy::store;
    // The generation comes first because both the announcement and the scope take it; the scope
    // then stays open until the render has returned.
    in.generation = take_render_generation();
    announce_render(in.generation, false);
    RenderScope scope(in.generation, false);
    return render_stack_temporal(in);
  }
};

TEST_F(EntryProgress, InteractiveRendersReportThroughTheInputsSinkAnimationFramesDoNot) {
  ASSERT_TRUE(render(/*for_animation=*/false));
  // A start and an end for each of the two items.
  ASSERT_EQ(sink.events.size(), 4u);
  EXPECT_NEAR(sink.events.back().value, 1.0, 1e-6);
  EXPECT_EQ(sink.events.back().index, 2u);
  sink.events.clear();
  // Empties the cache so that both items are rendered again and the lack of events can't be put
  // down to hits.
  cache.clear();
  ASSERT_TRUE(render(/*for_animation=*/true));
  EXPECT_TRUE(sink.events.empty());
}

}  // namespace
}  // namespace quorvane::renderer
