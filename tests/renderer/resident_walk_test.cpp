// The GPU-resident walk against the CPU walk, on lavapipe: the same frames, the crossings
// between CPU memory and the GPU, the batch rules, cancellation inside groups and the cache
// keys.
#include "renderer/resident/resident_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/runtime/module_frame.h"
#include "effects/transform/translate.h"
#include "pixel/blend.h"
#include "renderer/render/cancellation.h"
#include "renderer/stack/stack_normalize.h"
#include "resident_test_effects.h"

namespace quorvane::renderer {
namespace {

using namespace resident_test;
namespace fx = quorvane::effects;

// Items and group children without an `order` take their place in the list; groups and
// portals without a name get an empty one.
void number_items(qj::Value& list) {
  for (size_t i = 0; i < list.size(); ++i) {
    qj::Value& item = list[i];
    if (!item.contains("order")) item["order"] = i;
    if (item["kind"] != "effect" && !item.contains("name")) item["name"] = "";
    if (item["kind"] == "portal" && !item.contains("colorId")) item["colorId"] = "";
    if (item.contains("children")) number_items(item["children"]);
    if (item.contains("mask")) number_items(item["mask"]["children"]);
  }
}

std::vector<StackItem> stack(const std::string& json) {
  qj::Value list = qj::Value::parse(json);
  number_items(list);
  auto items = stack_items_from_value(list);
  EXPECT_TRUE(items.has_value()) << items.error();
  return items ? normalize_stack_items(*items) : std::vector<StackItem>{};
}

std::string fx_item(const std::string& id, const std::string& type, const std::string& params,
                    const std::string& extra = "") {
  return R"({"kind":"effect","id":")" + id + R"(","type":")" + type +
         R"(","enabled":true,"parameters":)" + params + extra + "}";
}
std::string photo() { return fx_item("photo", "lut", "{}"); }
std::string filter(const std::string& id, const std::string& kind, const std::string& extra = "",
                   const std::string& more = "") {
  return fx_item(id, "filter", R"({"effectType":")" + kind + "\"" + more + "}", extra);
}

class ResidentWalk : public ::testing::Test {
protected:
  void SetUp() override {
    auto e = shared_resident_env();
    ASSERT_TRUE(e.has_value()) << e.error();
    env = *e;
    env.eligible = editor_eligible;
    env.stats = &stats;
    reset_render_generations_for_tests();
  }

  StackRenderRequest request(std::vector<StackItem> items, uint32_t w, uint32_t h) {
    StackRenderRequest r;
    r.items = std::move(items);
    r.width = w;
    r.height = h;
    r.cache_enabled = cache != nullptr;
    return r;
  }
  StackRenderOptions options() {
    StackRenderOptions o;
    o.effect_cache = cache;
    o.services = &walk_services();
    return o;
  }
  std::expected<WalkFrame, std::string> cpu(const StackRenderRequest& r) {
    return cpu_walk_frame(r, options());
  }
  std::expected<WalkFrame, std::string> resident(const StackRenderRequest& r) {
    auto out = render_stack_resident(r, options(), env);
    if (!out) return std::unexpected(out.error());
    return out->frame;
  }

  ResidentEnv env;
  ResidentWalkStats stats;
  EffectCache* cache = nullptr;
};

// Each GPU composite is within one step of the CPU composite; a stack here chains at most
// two composites whose differences can add up, and the effects between them (blurs,
// inversion, posterize at a level that a step cannot cross) carry a step on unchanged.
constexpr int kTwoCompositeTolerance = 2;

TEST_F(ResidentWalk, FramesEqualTheCpuWalk) {
  const std::string m = R"(,"mask":{"id":"m","source":"image","interpretation":"luminance",)"
                        R"("children":[)" + filter("mi", "invert") + "]}";
  struct Case {
    const char* name;
    std::string items;
  };
  std::vector<Case> cases = {
      {"effects only", photo() + "," + filter("b", "blur", "", R"(,"radius":2)") + "," +
                           filter("i", "invert")},
      {"blend and opacity", photo() + "," + filter("i", "invert", R"(,"blendMode":"multiply","opacity":0.6)")},
      {"channel opacity", photo() + "," +
                              filter("b", "box_blur", R"(,"blendMode":"screen","channelOpacity":{"red":0.3,"green":1,"blue":0.5,"alpha":1})")},
      // Normal blend at full opacity: the translucent layer is still laid over the base.
      {"channel opacity, normal blend",
       photo() + "," + filter("i", "invert", R"(,"channelOpacity":{"red":0.3,"blue":0.6})")},
      {"group in place",
       photo() + R"(,{"kind":"group","id":"g","enabled":true,"blendMode":"difference","children":[)" +
           filter("i", "invert", R"(,"blendMode":"overlay","opacity":0.7)") + "]}"},
      {"self-contained group",
       photo() + R"(,{"kind":"group","id":"g","enabled":true,"selfContained":true,"opacity":0.5,"children":[)" +
           photo() + "," + filter("i", "invert") + "]}"},
      {"portal",
       photo() + R"(,{"kind":"portal","id":"pi","enabled":true,"role":"input","pairId":"p"},)" +
           filter("i", "invert") +
           R"(,{"kind":"portal","id":"po","enabled":true,"role":"output","pairId":"p","blendMode":"lighten","opacity":0.8})"},
      {"mask", photo() + "," + filter("s", "sobel", R"(,"blendMode":"soft_light")" + m)},
  };
  for (uint32_t mode = 0; mode < gpu::kCompositeModeCount; ++mode) {
    cases.push_back({"each blend mode",
                     photo() + "," +
                         fx_item("t", "lut", "{}",
                                 R"(,"opacity":0.55,"blendMode":")" +
                                     std::string(pixel::blend_mode_name(mode)) + "\"") +
                         "," + filter("p", "posterize", "", R"(,"posterizeLevels":4)")});
  }
  for (const Case& c : cases) {
    for (auto [w, h] : {std::pair{17u, 13u}, std::pair{64u, 48u}}) {
      const auto r = request(stack("[" + c.items + "]"), w, h);
      ASSERT_FALSE(r.items.empty()) << c.name;
      auto a = cpu(r);
      ASSERT_TRUE(a.has_value()) << c.name << ": " << a.error();
      auto b = resident(r);
      ASSERT_TRUE(b.has_value()) << c.name << ": " << b.error();
      EXPECT_LE(max_step(*a, *b), kTwoCompositeTolerance) << c.name << " " << w << "x" << h;
    }
  }
}

TEST_F(ResidentWalk, ResidentEffectsAndCompositesDownloadOnlyTheFinalFrame) {
  env.resident = &resident_services();
  env.eligible = tint_eligible;
  std::string items = photo();
  const char* blends[] = {"screen", "multiply", "difference", "overlay", "normal"};
  for (int i = 0; i < 5; ++i) {
    items += "," + fx_item("t" + std::to_string(i), "glow",
                           R"({"r":)" + std::to_string(60 + 40 * i) + R"(,"g":200,"b":90})",
                           std::string(R"(,"opacity":0.7,"blendMode":")") + blends[i] + "\"");
  }
  const auto r = request(stack("[" + items + "]"), 64, 48);
  auto a = cpu(r);
  ASSERT_TRUE(a.has_value()) << a.error();
  auto b = resident(r);
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_EQ(stats.resident_effects, 5u);
  EXPECT_EQ(stats.cpu_effects, 1u);
  EXPECT_EQ(stats.gpu_composites, 5u);
  EXPECT_EQ(stats.downloads, 1u);  // the final frame
  EXPECT_EQ(stats.uploads, 1u);    // the photo, once
  // Tint and composite each within a step, twice per item after the first.
  EXPECT_LE(max_step(*a, *b), 10);
}

// A render that keeps its GPU output gets the final frame as the walk left it on the GPU,
// without the final read-back, holding the pixels the read-back gives; a final frame in CPU
// memory comes back as its bytes.
TEST_F(ResidentWalk, AKeptGpuOutputIsHandedBackWithoutTheFinalReadBack) {
  env.resident = &resident_services();
  env.eligible = tint_eligible;
  const std::string tint = fx_item("t", "glow", R"({"r":60,"g":200,"b":90})",
                                   R"(,"opacity":0.7,"blendMode":"screen")");
  struct Case {
    const char* name;
    std::string items;
    bool on_gpu;
  };
  const Case cases[] = {
      {"ending on the GPU", photo() + "," + tint, true},
      {"all on the CPU", photo(), false},
  };
  for (const Case& c : cases) {
    const auto r = request(stack("[" + c.items + "]"), 64, 48);
    stats = {};
    auto read = render_stack_resident(r, options(), env);
    ASSERT_TRUE(read.has_value()) << c.name << ": " << read.error();
    const uint32_t read_downloads = stats.downloads;
    ASSERT_NE(read->frame.bytes, nullptr) << c.name;
    EXPECT_FALSE(read->gpu_frame) << c.name << ": only a render that asks keeps it";

    StackRenderOptions keep = options();
    keep.keep_gpu_output = true;
    stats = {};
    auto kept = render_stack_resident(r, keep, env);
    ASSERT_TRUE(kept.has_value()) << c.name << ": " << kept.error();
    EXPECT_EQ(kept->walker, StackWalker::gpu_resident) << c.name;
    EXPECT_EQ(kept->frame.width, 64u) << c.name;
    EXPECT_EQ(kept->frame.height, 48u) << c.name;
    if (!c.on_gpu) {
      EXPECT_FALSE(kept->gpu_frame) << c.name;
      EXPECT_EQ(kept->residency, 0) << c.name;
      EXPECT_EQ(stats.downloads, read_downloads) << c.name;
      ASSERT_NE(kept->frame.bytes, nullptr) << c.name;
      EXPECT_EQ(*kept->frame.bytes, *read->frame.bytes) << c.name;
      continue;
    }
    ASSERT_TRUE(kept->gpu_frame) << c.name;
    EXPECT_EQ(kept->residency, 1) << c.name;
    EXPECT_EQ(kept->frame.bytes, nullptr) << c.name;
    EXPECT_EQ(stats.downloads + 1, read_downloads) << c.name << ": no final read-back";
    const gpu::LayerFrame& f = *kept->gpu_frame;
    ASSERT_EQ(f.residency, gpu::FrameResidency::gpu_resident) << c.name;
    EXPECT_EQ(f.width, 64u) << c.name;
    EXPECT_EQ(f.height, 48u) << c.name;
    auto pixels = gpu::read_back_layer_buffer(*env.context, f.buffer, f.buffer.size(), 64, 48);
    ASSERT_TRUE(pixels.has_value()) << c.name << ": " << pixels.error();
    EXPECT_EQ(*pixels, *read->frame.bytes) << c.name;
  }
}

// The final read-back of a frame that ends on the GPU fails (the device counts as lost): a
// preview shows the zero frame, an export render gets the error instead of a black frame.
TEST_F(ResidentWalk, AFailedFinalReadBackFailsAnExportInsteadOfGivingABlackFrame) {
  env.resident = &resident_services();
  env.eligible = tint_eligible;
  const auto r = request(stack("[" + photo() + "," +
                               fx_item("t", "glow", R"({"r":60,"g":200,"b":90})",
                                       R"(,"opacity":0.7,"blendMode":"screen")") +
                               "]"),
                         17, 13);
  struct LostDevice {
    LostDevice() { gpu::gpu_device_lost.store(true); }
    ~LostDevice() { gpu::gpu_device_lost.store(false); }
  };
  constexpr uint64_t kGeneration = uint64_t{1} << 40;
  {
    fx::runtime::RenderGenerationScope preview(kGeneration, false);
    const LostDevice lost;
    auto shown = resident(r);
    ASSERT_TRUE(shown.has_value()) << shown.error();
    ASSERT_NE(shown->bytes, nullptr);
    EXPECT_EQ(*shown->bytes, std::vector<uint8_t>(17 * 13 * 4, 0));
  }
  fx::runtime::RenderGenerationScope export_render(kGeneration + 1, true);
  const LostDevice lost;
  auto exported = resident(r);
  ASSERT_FALSE(exported.has_value()) << "a black frame was exported";
  EXPECT_NE(exported.error().find("readback"), std::string::npos) << exported.error();
}

// A mask over a transparent canvas multiplies a GPU-resident layer's alpha on the GPU, to
// the byte as the CPU walk does; a mask that renders over the layer reads it back.
TEST_F(ResidentWalk, MasksOfGpuLayers) {
  env.resident = &resident_services();
  env.eligible = tint_eligible;
  const auto masked = [&](const char* source) {
    return stack("[" + photo() + "," +
                 fx_item("t", "glow", R"({"r":90,"g":150,"b":250})",
                         std::string(R"(,"mask":{"id":"m","source":")") + source +
                             R"(","interpretation":"alpha","children":[)" + photo() + "]}") +
                 "]");
  };
  auto a = cpu(request(masked("transparent"), 17, 13));
  ASSERT_TRUE(a.has_value()) << a.error();
  auto b = resident(request(masked("transparent"), 17, 13));
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_EQ(stats.downloads, 1u);
  EXPECT_LE(max_step(*a, *b), kTwoCompositeTolerance);
  stats = {};
  auto c = cpu(request(masked("image"), 17, 13));
  auto d = resident(request(masked("image"), 17, 13));
  ASSERT_TRUE(c.has_value() && d.has_value());
  EXPECT_EQ(stats.downloads, 2u);
  EXPECT_LE(max_step(*c, *d), kTwoCompositeTolerance);

  // A mask over the layer whose children all run on the GPU reads nothing back either.
  stats = {};
  const std::vector<StackItem> tinted = stack(
      "[" + photo() + "," +
      fx_item("t", "glow", R"({"r":90,"g":150,"b":250})",
              R"(,"mask":{"id":"m","source":"image","interpretation":"luminance","children":[)" +
                  fx_item("u", "glow", R"({"r":200,"g":40,"b":10})") + "]}") +
      "]");
  auto e = cpu(request(tinted, 17, 13));
  auto f = resident(request(tinted, 17, 13));
  ASSERT_TRUE(e.has_value() && f.has_value());
  EXPECT_EQ(stats.downloads, 1u);
  EXPECT_LE(max_step(*e, *f), kTwoCompositeTolerance);

  // A layer in CPU bytes under a mask over a transparent canvas goes to the GPU for it.
  const std::vector<StackItem> cpu_layer = stack(
      "[" + photo() + "," +
      fx_item("c", "lut", R"({"r":30,"g":60,"b":90,"a":200})",
              R"(,"mask":{"id":"m","source":"transparent","interpretation":"alpha","children":[)" +
                  fx_item("u", "lut", R"({"r":10,"g":10,"b":10,"a":120})") + "]}") +
      "]");
  auto g = cpu(request(cpu_layer, 17, 13));
  auto h = resident(request(cpu_layer, 17, 13));
  ASSERT_TRUE(g.has_value() && h.has_value());
  EXPECT_LE(max_step(*g, *h), kTwoCompositeTolerance);
}

// An item that changes the frame's size composites on the CPU; a channel opacity that is
// not full lays its translucent layer over the (resized) base there too.
TEST_F(ResidentWalk, ChannelOpacityOfASizeChangeLaysTheLayerOverTheBase) {
  const auto r = request(
      stack("[" + photo() + "," +
            fx_item("q", "shape", "{}", R"(,"channelOpacity":{"red":0.5,"alpha":0.8})") + "]"),
      17, 13);
  auto out = resident(r);
  ASSERT_TRUE(out.has_value()) << out.error();
  const std::vector<uint8_t> base = picture(17, 13);
  std::vector<uint8_t> layer(8 * 6 * 4);
  for (uint32_t y = 0; y < 6; ++y) std::copy_n(&base[y * 17 * 4], 8 * 4, &layer[y * 8 * 4]);
  auto want = pixel::composite_layer_bytes(base, 17, 13, layer, 8, 6, std::nullopt, 1.0f, true,
                                           pixel::ChannelOpacity{0.5f, 1.0f, 1.0f, 0.8f});
  ASSERT_TRUE(want.has_value()) << want.error();
  EXPECT_EQ(max_step(*out, WalkFrame{share_bytes(std::move(*want)), 8, 6}), 0);
}

// A self-contained group whose GPU-resident result is smaller than the frame is placed by
// a GPU pass, as the CPU walk places it.
TEST_F(ResidentWalk, SelfContainedResultsArePlacedOnTheGpu) {
  env.resident = &resident_services();
  env.eligible = tint_eligible;
  const auto r = request(
      stack("[" + photo() +
            R"(,{"kind":"group","id":"g","enabled":true,"selfContained":true,"blendMode":"screen","children":[)" +
            photo() + "," + fx_item("q", "shape", "{}") + "," +
            fx_item("t", "glow", R"({"r":90,"g":150,"b":250})") + "]}]"),
      17, 13);
  auto a = cpu(r);
  ASSERT_TRUE(a.has_value()) << a.error();
  auto b = resident(r);
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_EQ(stats.resident_effects, 1u);
  EXPECT_EQ(stats.downloads, 1u);  // placed and composited on the GPU
  EXPECT_LE(max_step(*a, *b), kTwoCompositeTolerance);
}

TEST_F(ResidentWalk, BatchSubmitsAtThirtyTwoPassesAndAtTheEndOfTheList) {
  // Output portals composite without an effect step in between, so their passes pile up
  // in one batch.
  std::string items = photo() + R"(,{"kind":"portal","id":"pi","enabled":true,"role":"input","pairId":"p"})";
  for (int i = 0; i < 40; ++i) {
    items += R"(,{"kind":"portal","id":"po)" + std::to_string(i) +
             R"(","enabled":true,"role":"output","pairId":"p","blendMode":"multiply"})";
  }
  const auto items_list = stack("[" + items + "]");
  StackWalkContext ctx;
  ctx.services = &walk_services();
  ctx.canvas_width = 17;
  ctx.canvas_height = 13;
  ResidentCheckpoints checkpoints(true);
  gpu::ResidentBatch batch;
  auto out = render_stack_tree(items_list, gpu::layer_frame_from_cpu_pixels(transparent_frame(17, 13).bytes, 17, 13),
                               ctx, std::nullopt, checkpoints, batch, env);
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(stats.gpu_composites, 40u);
  // The photo's effect step submits nothing (no work yet); 32 composites submit once; the
  // remaining 8 go at the end of the list.
  EXPECT_EQ(batch.submissions, 2u);
  EXPECT_EQ(batch.pass_count, 0u);
  EXPECT_FALSE(batch.encoder);
}

TEST_F(ResidentWalk, CacheStoresWaitForTheSubmission) {
  EffectCache effect_cache;
  cache = &effect_cache;
  gpu::ResidentBatch batch;
  const WalkFrame f = transparent_frame(4, 4);
  queue_cache_store(batch, cache, "k", gpu::layer_frame_from_cpu_pixels(f.bytes, 4, 4),
                    env.context);
  EXPECT_FALSE(effect_cache.contains("k"));
  flush_resident_batch(env, batch);
  EXPECT_TRUE(effect_cache.contains("k"));
  effect_cache.clear();

  // Both items are stored, the second as a GPU buffer.
  auto ok = resident(request(stack("[" + photo() + "," + filter("i", "invert", R"(,"opacity":0.5)") + "]"), 17, 13));
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(effect_cache.entry_count(), 2u);
  // A second render takes both from the cache and reads only the final frame back.
  stats = {};
  effect_cache.hits = 0;
  auto again = resident(request(stack("[" + photo() + "," + filter("i", "invert", R"(,"opacity":0.5)") + "]"), 17, 13));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(effect_cache.hits.load(), 2u);
  EXPECT_EQ(stats.cpu_effects + stats.gpu_composites, 0u);
  EXPECT_EQ(stats.downloads, 1u);
  EXPECT_EQ(max_step(*ok, *again), 0);
}

// A group holding a portal input is walked again on later renders, so that an output after
// it keeps drawing the input's frame whether the group's own frame is cached or not.
TEST_F(ResidentWalk, PortalInputInsideACachedGroupStillFeedsALaterOutput) {
  EffectCache effect_cache;
  cache = &effect_cache;
  const auto items = [](const char* after) {
    return stack("[" + photo() + R"(,{"kind":"group","id":"g","enabled":true,"children":[)" +
                 filter("a", "invert", R"(,"order":0)") +
                 R"(,{"kind":"group","id":"inner","enabled":true,"order":1,"children":[)" +
                 R"({"kind":"portal","id":"pi","enabled":true,"role":"input","pairId":"p"}]}]},)" +
                 filter("b", after) +
                 R"(,{"kind":"portal","id":"po","enabled":true,"role":"output","pairId":"p"}])");
  };
  const auto first = resident(request(items("posterize"), 17, 13));
  ASSERT_TRUE(first.has_value()) << first.error();
  for (const char* after : {"posterize", "sobel"}) {
    SCOPED_TRACE(after);
    const auto r = request(items(after), 17, 13);
    auto again = resident(r);
    ASSERT_TRUE(again.has_value()) << again.error();
    // Unchanged, the render is the first one; changed, it is what a render without the cache
    // gives.
    if (std::string_view(after) == "posterize") EXPECT_EQ(max_step(*first, *again), 0);
    effect_cache.clear();
    auto fresh = resident(r);
    ASSERT_TRUE(fresh.has_value()) << fresh.error();
    EXPECT_EQ(max_step(*fresh, *again), 0);
  }
}

TEST_F(ResidentWalk, CancellationCountsTheItemsOfTheNestedList) {
  EffectCache effect_cache;
  cache = &effect_cache;
  const uint64_t generation = take_render_generation();
  RenderScope scope(generation, false);
  const auto r = request(
      stack("[" + photo() + R"(,{"kind":"group","id":"g","enabled":true,"children":[)" +
            filter("a", "invert", R"(,"order":0)") + "," +
            fx_item("c", "glow", R"({"cancel":true})", R"(,"order":1)") + "," +
            filter("b", "invert", R"(,"order":2)") + "]}]"),
      17, 13);
  auto out = resident(r);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "RENDER_CANCELLED:render aborted before effect 2");
  // The photo and "a" were stored when the next effect steps submitted the batch; the store
  // of the cancelling effect was still pending and is dropped.
  EXPECT_EQ(effect_cache.entry_count(), 2u);
}

// One input of the key changed at a time: the last item misses each time; the unchanged
// render hits every item.
TEST_F(ResidentWalk, EveryKeyInputMissesWhenItChanges) {
  EffectCache effect_cache;
  cache = &effect_cache;
  const std::string base_items = photo() + "," + filter("i", "invert", R"(,"opacity":0.5)");
  struct Variant {
    const char* name;
    std::string items;
    uint64_t generation = 0;
    uint32_t width = 17;
    float scale = 1.0f;
    uint64_t frame_index = 0;
    uint64_t salt = 0;
  };
  const Variant variants[] = {
      {"opacity", photo() + "," + filter("i", "invert", R"(,"opacity":0.4)")},
      {"blend mode", photo() + "," + filter("i", "invert", R"(,"opacity":0.5,"blendMode":"screen")")},
      {"parameters", photo() + "," + filter("i", "solarize", R"(,"opacity":0.5)")},
      {"item id", photo() + "," + filter("j", "invert", R"(,"opacity":0.5)")},
      {"source generation", base_items, 1},
      {"size", base_items, 0, 18},
      {"scale", base_items, 0, 17, 0.5f},
      {"frame index", base_items, 0, 17, 1.0f, 3},
  };
  auto render = [&](const Variant& v) {
    auto r = request(stack("[" + v.items + "]"), v.width, 13);
    r.source_generation = v.generation;
    StackRenderOptions o = options();
    o.scale = v.scale;
    o.frame_index = v.frame_index;
    effect_cache.hits = 0;
    effect_cache.misses = 0;
    auto out = render_stack_resident(r, o, env);
    EXPECT_TRUE(out.has_value()) << v.name << ": " << out.error();
    return std::pair{effect_cache.hits.load(), effect_cache.misses.load()};
  };
  const Variant same{"unchanged", base_items};
  render(same);
  EXPECT_EQ(render(same), (std::pair<uint64_t, uint64_t>{2, 0}));
  for (const Variant& v : variants) {
    effect_cache.clear();
    render(same);
    EXPECT_GE(render(v).second, 1u) << v.name;
  }
}

// The reaction-diffusion input key names the frame entering the effect: the same stack
// gives the same key, an upstream change another, and a simulation that is not temporal
// gets none.
std::optional<uint64_t> g_seen_input_key;
fx::ResidentResult key_recording_arm(const fx::ResidentArmCall& c) {
  g_seen_input_key = c.request.input_key;
  return fx::ResidentOutcome::unchanged(c.request.input);
}

TEST_F(ResidentWalk, ReactionDiffusionSeesTheKeyOfItsInput) {
  static const fx::ResidentEffectArm arms[] = {{"reaction_diffusion", key_recording_arm, false}};
  fx::ResidentServices services = fx::default_resident_services();
  services.arms = arms;
  env.resident = &services;
  env.eligible = [](std::string_view type, const qj::Value&, uint32_t, uint32_t, float) {
    return type == "reaction_diffusion";
  };
  auto key_for = [&](const std::string& source_id, bool temporal) {
    EffectCache fresh;
    cache = &fresh;
    g_seen_input_key.reset();
    const std::string rd = fx_item("rd", "reaction_diffusion",
                                   temporal ? R"({"usesTemporalFrames":true})" : "{}");
    auto out = resident(request(stack("[" + fx_item(source_id, "lut", "{}") + "," + rd + "]"), 17, 13));
    EXPECT_TRUE(out.has_value()) << out.error();
    cache = nullptr;
    return g_seen_input_key;
  };
  const auto first = key_for("photo", true);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(key_for("photo", true), first);
  EXPECT_NE(key_for("other", true), first);
  EXPECT_EQ(key_for("photo", false), std::nullopt);
}

// "reaction_diffusion" here tints like "glow", except that while `g_cancel_in_effect` is set
// it cancels the render (a newer render arrives while it runs) and hands its input back, as
// the real arm does when it finds its render cancelled.
bool g_cancel_in_effect = false;
fx::ResidentResult hand_back_arm(const fx::ResidentArmCall& c) {
  if (!std::exchange(g_cancel_in_effect, false)) return tint_gpu_arm(c);
  cancel_render();
  return fx::ResidentOutcome::unchanged(c.request.input);
}

// The frame handed back after a cancellation is not the effect's result: it is not cached
// even when the effect ends the list (whose end submits the batch with no check between),
// so the next render of the same stack runs the effect and matches a render that was never
// cancelled.
TEST_F(ResidentWalk, NothingMadeAfterACancellationIsCached) {
  static const fx::ResidentEffectArm arms[] = {{"reaction_diffusion", hand_back_arm, false}};
  fx::ResidentServices services = fx::default_resident_services();
  services.arms = arms;
  env.resident = &services;
  env.eligible = [](std::string_view type, const qj::Value&, uint32_t, uint32_t, float) {
    return type == "reaction_diffusion";
  };
  EffectCache effect_cache;
  cache = &effect_cache;
  const auto r =
      request(stack("[" + photo() + "," + fx_item("rd", "reaction_diffusion", "{}") + "]"), 17, 13);
  WalkFrame handed_back;
  {
    const uint64_t cancelled = take_render_generation();
    announce_render(cancelled, false);
    RenderScope scope(cancelled, false);
    g_cancel_in_effect = true;
    auto out = resident(r);
    ASSERT_TRUE(out.has_value()) << out.error();
    handed_back = *out;
    EXPECT_EQ(effect_cache.entry_count(), 1u);  // the photo only
  }
  const uint64_t next = take_render_generation();
  announce_render(next, false);
  RenderScope scope(next, false);
  auto again = resident(r);
  ASSERT_TRUE(again.has_value()) << again.error();
  EffectCache fresh_cache;
  cache = &fresh_cache;
  auto fresh = resident(r);
  ASSERT_TRUE(fresh.has_value()) << fresh.error();
  EXPECT_EQ(max_step(*again, *fresh), 0);
  EXPECT_GT(max_step(handed_back, *fresh), 0);
}

// A free transform that ends a self-contained group moves the group's media-sized frame
// straight onto the group's target size with one translate pass, as the CPU walk's
// translate does.
TEST_F(ResidentWalk, FreeTransformEndingASelfContainedGroupIsRetargeted) {
  const std::string items =
      R"([{"kind":"group","id":"g","enabled":true,"selfContained":true,"children":[)" +
      fx_item("img", "image", R"({"assetWidth":8,"assetHeight":6})") + "," + photo() + "," +
      fx_item("t", "translate",
              R"({"transform":{"translate":{"x":0.4,"y":0.55},"rotate":20,"scale":{"x":1.5,"y":1.5},"anchor":{"x":0.5,"y":0.5}}})") +
      "]}]";
  const auto r = request(stack(items), 17, 13);
  ASSERT_FALSE(r.items.empty());
  WalkServices with_translate = walk_services();
  with_translate.translate_layer = [](std::span<const uint8_t> frame, uint32_t w, uint32_t h,
                                      const qj::Value& params, uint32_t tw,
                                      uint32_t th) -> std::expected<fx::CpuFrame, std::string> {
    auto moved = fx::translate_layer(frame, w, h, tw, th, fx::parse_translate_parameters(params).value());
    if (!moved) return std::unexpected(moved.error());
    return fx::CpuFrame{std::move(*moved), tw, th};
  };
  StackRenderOptions o = options();
  o.services = &with_translate;
  register_resident_stack_walker(std::nullopt);
  auto a = render_temporal_site_history(r, o);
  ASSERT_TRUE(a.has_value()) << a.error();
  auto b = render_stack_resident(r, o, env);
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_LE(max_step(a->frame, b->frame), kTwoCompositeTolerance);
  // Without the move the group's frame is only centred, which differs.
  auto centred = cpu(r);
  ASSERT_TRUE(centred.has_value()) << centred.error();
  EXPECT_GT(max_step(*centred, b->frame), kTwoCompositeTolerance);
}

// A canvas beyond the GPU's largest storage binding composites on the CPU: the frame equals
// the CPU walk's, where the composite pass (whose bind group the device rejects) left a
// transparent frame.
TEST_F(ResidentWalk, ACanvasBeyondTheLargestBindingCompositesOnTheCpu) {
  const uint64_t limit = env.context->limits().maxStorageBufferBindingSize;
  const uint32_t w = 4096;
  const uint64_t rows = limit / (uint64_t{w} * 4) + 1;
  if (rows * w * 4 > (uint64_t{1} << 28)) {
    GTEST_SKIP() << "the device's largest storage binding (" << limit
                 << " bytes) needs too large a frame";
  }
  const auto h = static_cast<uint32_t>(rows);
  const auto r =
      request(stack("[" + photo() + "," +
                    filter("i", "invert", R"(,"blendMode":"multiply","opacity":0.6)") + "]"),
              w, h);
  auto a = cpu(r);
  ASSERT_TRUE(a.has_value()) << a.error();
  auto b = resident(r);
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_LE(max_step(*a, *b), 1);
  EXPECT_EQ(stats.gpu_composites, 0u);
}

// A layer in CPU bytes beyond the largest storage binding under a mask over a transparent
// canvas is masked on the CPU: the frame equals the CPU walk's, where the GPU mask pass (whose
// bind group the device rejects) left the layer transparent.
TEST_F(ResidentWalk, AMaskOfALayerBeyondTheLargestBindingIsAppliedOnTheCpu) {
  const uint64_t limit = env.context->limits().maxStorageBufferBindingSize;
  const uint32_t w = 4096;
  const uint64_t rows = limit / (uint64_t{w} * 4) + 1;
  if (rows * w * 4 > (uint64_t{1} << 28)) {
    GTEST_SKIP() << "the device's largest storage binding (" << limit
                 << " bytes) needs too large a frame";
  }
  const std::vector<StackItem> cpu_layer = stack(
      "[" + photo() + "," +
      fx_item("c", "lut", R"({"r":30,"g":60,"b":90,"a":200})",
              R"(,"mask":{"id":"m","source":"transparent","interpretation":"alpha","children":[)" +
                  fx_item("u", "lut", R"({"r":10,"g":10,"b":10,"a":120})") + "]}") +
      "]");
  const auto r = request(cpu_layer, w, static_cast<uint32_t>(rows));
  auto a = cpu(r);
  ASSERT_TRUE(a.has_value()) << a.error();
  auto b = resident(r);
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_LE(max_step(*a, *b), kTwoCompositeTolerance);
}

// The free transform ending a self-contained group, onto a target beyond the largest storage
// binding: the layer is moved on the CPU and the frame equals the CPU walk's, where the
// translate pass (whose target-sized output the device cannot bind) left it transparent.
TEST_F(ResidentWalk, FreeTransformOntoATargetBeyondTheLargestBindingMovesOnTheCpu) {
  const uint64_t limit = env.context->limits().maxStorageBufferBindingSize;
  const uint32_t w = 4096;
  const uint64_t rows = limit / (uint64_t{w} * 4) + 1;
  if (rows * w * 4 > (uint64_t{1} << 28)) {
    GTEST_SKIP() << "the device's largest storage binding (" << limit
                 << " bytes) needs too large a frame";
  }
  const std::string items =
      R"([{"kind":"group","id":"g","enabled":true,"selfContained":true,"children":[)" +
      fx_item("img", "image", R"({"assetWidth":8,"assetHeight":6})") + "," + photo() + "," +
      fx_item(
          "t", "translate",
          R"({"transform":{"translate":{"x":0.4,"y":0.55},"rotate":20,"scale":{"x":1.5,"y":1.5},"anchor":{"x":0.5,"y":0.5}}})") +
      "]}]";
  const auto r = request(stack(items), w, static_cast<uint32_t>(rows));
  ASSERT_FALSE(r.items.empty());
  WalkServices with_translate = walk_services();
  with_translate.translate_layer = [](std::span<const uint8_t> frame, uint32_t fw, uint32_t fh,
                                      const qj::Value& params, uint32_t tw,
                                      uint32_t th) -> std::expected<fx::CpuFrame, std::string> {
    auto moved =
        fx::translate_layer(frame, fw, fh, tw, th, fx::parse_translate_parameters(params).value());
    if (!moved) return std::unexpected(moved.error());
    return fx::CpuFrame{std::move(*moved), tw, th};
  };
  StackRenderOptions o = options();
  o.services = &with_translate;
  register_resident_stack_walker(std::nullopt);
  auto a = render_temporal_site_history(r, o);
  ASSERT_TRUE(a.has_value()) << a.error();
  auto b = render_stack_resident(r, o, env);
  ASSERT_TRUE(b.has_value()) << b.error();
  const auto& bytes = *b->frame.bytes;
  ASSERT_TRUE(std::any_of(bytes.begin(), bytes.end(), [](uint8_t v) { return v != 0; }));
  EXPECT_LE(max_step(a->frame, b->frame), kTwoCompositeTolerance);
}

// A self-contained group whose smaller result is on the GPU, on a canvas beyond the largest
// storage binding: the result is placed on the CPU and the frame equals the CPU walk's, where
// the placing pass (whose canvas-sized output the device cannot bind) left the group
// transparent.
TEST_F(ResidentWalk, AGroupPlacedOnACanvasBeyondTheLargestBindingIsPlacedOnTheCpu) {
  env.resident = &resident_services();
  env.eligible = tint_eligible;
  const uint64_t limit = env.context->limits().maxStorageBufferBindingSize;
  const uint32_t w = 4096;
  const uint64_t rows = limit / (uint64_t{w} * 4) + 1;
  if (rows * w * 4 > (uint64_t{1} << 28)) {
    GTEST_SKIP() << "the device's largest storage binding (" << limit
                 << " bytes) needs too large a frame";
  }
  const auto h = static_cast<uint32_t>(rows);
  const auto r = request(
      stack(
          "[" + photo() +
          R"(,{"kind":"group","id":"g","enabled":true,"selfContained":true,"blendMode":"screen","children":[)" +
          photo() + "," + fx_item("q", "shape", "{}") + "," +
          fx_item("t", "glow", R"({"r":90,"g":150,"b":250})") + "]}]"),
      w, h);
  auto a = cpu(r);
  ASSERT_TRUE(a.has_value()) << a.error();
  auto b = resident(r);
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_EQ(stats.resident_effects, 1u);  // the quarter-sized result is on the GPU
  EXPECT_LE(max_step(*a, *b), kTwoCompositeTolerance);
}

}  // namespace
}  // namespace quorvane::renderer
