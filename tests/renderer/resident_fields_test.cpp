// On lavapipe: effect fields of the resident walk (which stages cost GPU work, the layer
// mask, the executor's own resolver), the resident temporal commit of the render entry
// before anything is published, and walks for a stack with a live source caching nothing.
#include <gtest/gtest.h>

#include <cstring>

#include "gpu/layer/layer_buffer.h"
#include "render_test_support.h"
#include "renderer/render/cancellation.h"
#include "renderer/render/render_entry.h"
#include "renderer/resident/resident_walk.h"

namespace quorvane::renderer {
namespace {

using namespace test;
using fx::EffectFieldSemantic;

// "glow" reads an opacity `regionField`, optional unless the parameters hold "required".
fx::PlanOutcome region_plan(std::string_view type, const json::Value& p, uint8_t tier) {
  // An empty optional is a successful answer that means "no plan", distinct from an error, so a
  // type such as "lut" walks without any fields.
  if (type != "glow") return std::optional<fx::EffectExecutionPlan>{};
  fx::EffectExecutionPlan plan;
  plan.kind = "glow";
  plan.quality_tier = tier;
  // Presence decides, not the value, so {"required": false} makes the field required as well. The
  // object check comes first because one test passes an array as the parameters.
  const bool required = p.is_object() && p.contains("required");
  plan.fields = {fx::EffectFieldRequirement{"regionField", EffectFieldSemantic::opacity, !required}};
  return std::optional<fx::EffectExecutionPlan>{std::move(plan)};
}

// The second member, the CPU field resolver, is null here. Tests that also resolve fields on the
// CPU walk build their own table with the resolver of the default services.
const fx::DispatchServices kPlanned{region_plan, nullptr, kTestArms, {}};

// Reads a w x h field back as one 32-bit float per pixel, so a 2x1 field is 8 bytes. The cast is
// unchecked: the field's buffer has to hold a gpu::LayerBuffer.
std::vector<float> floats_of(const gpu::GpuContext& context, const fx::ResidentEffectField& f,
                             uint32_t w, uint32_t h) {
  const auto& buffer = *static_cast<const gpu::LayerBuffer*>(f.buffer.get());
  auto bytes = gpu::read_back_layer_buffer(context, buffer, uint64_t{w} * h * 4, w, h);
  EXPECT_TRUE(bytes.has_value());
  // Sized up front and filled with zeros, so callers can index each pixel even after a failed or
  // short read-back.
  std::vector<float> out(size_t{w} * h);
  if (bytes && bytes->size() >= out.size() * 4) std::memcpy(out.data(), bytes->data(), out.size() * 4);
  return out;
}

class ResidentFields : public ::testing::Test {
protected:
  void SetUp() override {
    auto e = shared_resident_env();
    ASSERT_TRUE(e.has_value()) << e.error();
    // The fixture gets its own copy, so replacing `eligible` below leaves the environment handed
    // to other tests as it was.
    env = *e;
    // The test effects of a drawn layer mask run through the test dispatch.
    env.eligible = [](std::string_view, const qj::Value&, uint32_t, uint32_t, float) {
      // Refusing each effect here makes the walk fall back to the CPU arms of kTestArms.
      return false;
    };
    services.dispatch = &kPlanned;
  }

  // Resolves with one pending store in the batch, which only a flush runs.
  std::expected<std::optional<fx::ResolvedResidentEffectFields>, std::string> resolve(
      EffectDescriptor e) {
    StackWalkContext ctx = walk_context(nullptr, 2, 1);
    // walk_context installs the plain test services, whose dispatch has no planner. Without this
    // replacement "glow" would get no plan and there would be no field to resolve.
    ctx.services = &services;
    gpu::ResidentBatch batch;
    batch.on_submit.push_back([this] { ++flushes; });
    // The callback supplies the source frame on the GPU on demand; counting its calls shows
    // whether a resolve needed the source at all.
    auto out = resolve_effect_fields_resident(e, frame, ctx, nullptr, false, batch, env, [this] {
      ++uploads;
      return gpu::ensure_gpu_resident(frame, *env.context);
    });
    // Work that was not flushed is dropped without running its callbacks, so `flushes` stays 0
    // unless the resolve itself flushed the batch.
    discard_resident_batch(batch);
    return out;
  }

  ResidentEnv env;
  WalkServices services;
  // Alpha 200 and 255.
  gpu::LayerFrame frame =
      gpu::layer_frame_from_cpu_pixels(share_bytes({9, 9, 9, 200, 9, 9, 9, 255}), 2, 1);
  // Both counters add up over all resolves of a test, so a loop that expects exact counts per case
  // has to reset them first.
  int flushes = 0;
  int uploads = 0;
};

EffectDescriptor glow(json::Value params, std::optional<MaskGroup> mask = std::nullopt) {
  EffectDescriptor e = std::get<EffectDescriptor>(effect("fx", "glow", std::move(params)).value);
  e.mask = std::move(mask);
  return e;
}

TEST_F(ResidentFields, StagesNobodySetCostNoGpuWork) {
  // The array shows that parameters which are not an object count as "field not set" and are no
  // error.
  const json::Value cases[] = {json::Value::object(), json::Value::parse("[1, 2]")};
  for (const json::Value& params : cases) {
    SCOPED_TRACE(json::to_text(params));
    auto r = resolve(glow(params));
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ((*r)->plan.kind, "glow");
    // The plan is still returned: an optional field that nobody set is left out of the map, not
    // filled with a default.
    EXPECT_TRUE((*r)->fields.empty());
    EXPECT_EQ(flushes, 0);
    EXPECT_EQ(uploads, 0);
  }
  // An effect without a plan has no result at all.
  auto none = resolve(std::get<EffectDescriptor>(effect("fx", "lut").value));
  // Two levels are checked: the outer one says that nothing failed, the inner one that there is no
  // plan.
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
}

TEST_F(ResidentFields, ASetOrRequiredStageFlushesTheBatchAndResolvesOnTheGpu) {
  const json::Value cases[] = {
      json::Value{{"regionField", {{"source", {{"kind", "sourceAlpha"}}}}}},
      json::Value{{"required", true}},  // the default input of opacity: the source alpha
  };
  for (const json::Value& params : cases) {
    SCOPED_TRACE(json::to_text(params));
    // Without the reset the second case would see 2 flushes and 2 uploads.
    flushes = uploads = 0;
    auto r = resolve(glow(params));
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ(flushes, 1);
    EXPECT_EQ(uploads, 1);
    const auto& field = (*r)->fields.at("regionField");
    EXPECT_EQ(field.semantic, EffectFieldSemantic::opacity);
    const std::vector<float> v = floats_of(*env.context, field, 2, 1);
    // The source alpha 200 becomes 200 / 255 = 0.784. The tolerance of 0.001 is below one byte
    // step (1 / 255 = 0.0039), so an alpha that is off by one fails.
    EXPECT_NEAR(v[0], 200.0f / 255.0f, 1e-3f);
    EXPECT_NEAR(v[1], 1.0f, 1e-3f);
  }
  // A member that is present but malformed fails the resolve even though the field is optional.
  // The check covers the prefix, which names the effect type and the field.
  auto bad = resolve(glow({{"regionField", {{"source", 5}}}}));
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with("Invalid glow field input `regionField`: ")) << bad.error();
}

// A field member is read whatever it holds, on both walks: a null member is an invalid
// field input, never an unset one, so the preview and the export agree.
TEST_F(ResidentFields, BothWalksReadAFieldMemberAlike) {
  // The CPU walk needs a field resolver, which kPlanned lacks, so this table adds the default one
  // and keeps the same planner and arms.
  const fx::DispatchServices dispatch{
      region_plan, fx::default_dispatch_services().resolve_field, kTestArms, {}};
  // The services hold a pointer to a local table, so it has to outlive each resolve in this test.
  // Other tests are unaffected because gtest builds a new fixture for each.
  services.dispatch = &dispatch;
  const std::string invalid = "Invalid glow field input `regionField`: ";
  const struct {
    json::Value params;
    std::string error;  // empty: both resolve
  } cases[] = {
      {json::Value{{"regionField", nullptr}},
       invalid + "invalid type: null, expected struct EffectFieldInput"},
      {json::Value{{"regionField", nullptr}, {"required", true}},
       invalid + "invalid type: null, expected struct EffectFieldInput"},
      {json::Value{{"regionField", 5}},
       invalid + "invalid type: integer `5`, expected struct EffectFieldInput"},
      {json::Value{{"regionField", {{"source", {{"kind", "sourceLuminance"}}}}}}, ""},
      {json::Value{{"other", nullptr}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json::to_text(c.params));
    StackWalkContext ctx = walk_context(nullptr, 2, 1);
    ctx.services = &services;
    // Both walks get the same pixels: this one reads the CPU bytes of `frame`, while resolve()
    // below uploads that frame.
    auto cpu = resolve_effect_fields(glow(c.params), *frame.bytes, 2, 1, ctx, nullptr, false);
    auto gpu = resolve(glow(c.params));
    if (c.error.empty()) {
      ASSERT_TRUE(cpu.has_value()) << cpu.error();
      ASSERT_TRUE(gpu.has_value()) << gpu.error();
      ASSERT_TRUE(cpu->has_value() && gpu->has_value());
      // Only the number of fields is compared, not their contents. The "other" case checks that a
      // null under an unrelated name does not count as a field input.
      EXPECT_EQ((*cpu)->fields.size(), (*gpu)->fields.size());
    } else {
      ASSERT_FALSE(cpu.has_value());
      ASSERT_FALSE(gpu.has_value());
      EXPECT_EQ(cpu.error(), c.error);
      EXPECT_EQ(gpu.error(), c.error);
    }
  }
}

TEST_F(ResidentFields, TheLayerMaskIsRenderedOnlyForAMaskWithEnabledContent) {
  MaskGroup mask;
  mask.id = "m";
  // Alpha 100 differs from the source alphas 200 and 255, so the expected 100 / 255 = 0.392 cannot
  // have come from the source frame by mistake.
  mask.children = {fill("shape", 255, 255, 255, 100)};
  mask.interpretation = MaskInterpretation::alpha;
  const json::Value params = {{"regionField", {{"source", {{"kind", "layerMask"}}}}}};

  auto drawn = resolve(glow(params, mask));
  ASSERT_TRUE(drawn.has_value()) << drawn.error();
  for (float v : floats_of(*env.context, (*drawn)->fields.at("regionField"), 2, 1)) {
    EXPECT_NEAR(v, 100.0f / 255.0f, 1e-3f);
  }

  // A disabled mask is not drawn: the field is the zero field of a missing layer mask.
  mask.disabled = true;
  auto missing = resolve(glow(params, mask));
  ASSERT_TRUE(missing.has_value()) << missing.error();
  // The field is still present and holds exact zeros, so a disabled mask neither fails the resolve
  // nor falls back to the source alpha.
  for (float v : floats_of(*env.context, (*missing)->fields.at("regionField"), 2, 1)) {
    EXPECT_EQ(v, 0.0f);
  }
}

// A mask drawn on the GPU equals the CPU walk's mask, for each interpretation, inverted,
// without children and over the host image; a child that changes the size fails as on the
// CPU.
TEST_F(ResidentFields, TheGpuFieldStackEqualsTheCpuMask) {
  // This local lambda hides the `group` helper of the test namespace, which builds a stack item
  // and not a mask.
  auto group = [](std::vector<StackItem> children, MaskInterpretation how, bool invert) {
    MaskGroup m;
    m.id = "m";
    m.children = std::move(children);
    m.interpretation = how;
    m.invert = invert;
    m.source = MaskSource::transparent;
    // A semantic chosen here so that the check on the result below can show that the mask's output
    // semantic is carried through.
    m.output.semantic = FieldSemantic::height;
    return m;
  };
  // Three different colour bytes and an alpha of 180 keep the alpha and luminance readings apart;
  // an opaque grey could hide a swapped channel.
  const StackItem colour = fill("shape", 200, 100, 50, 180);
  StackItem disabled_colour = colour;
  // A mask whose one child is disabled has children but nothing to draw, which is a different path
  // from the empty list in the case before it.
  as_effect(disabled_colour).enabled = false;
  const MaskGroup cases[] = {
      group({colour}, MaskInterpretation::alpha, false),
      group({colour}, MaskInterpretation::luminance, false),
      group({colour, effect("more", "glow", {{"add", 30}})}, MaskInterpretation::luminance, true),
      group({}, MaskInterpretation::alpha, true),
      group({disabled_colour}, MaskInterpretation::alpha, false),
  };
  // The host a mask drawing over the image renders over, on the GPU.
  std::vector<uint8_t> host_bytes(4 * 3 * 4);
  // The cast wraps modulo 256: i = 12 gives 244 and i = 13 gives 261, stored as 5. As 17 is odd,
  // all 48 bytes differ, so a shifted row or swapped channel shows up.
  for (size_t i = 0; i < host_bytes.size(); ++i) host_bytes[i] = static_cast<uint8_t>(17 * i + 40);
  const gpu::LayerFrame host = gpu::layer_frame_from_buffer(
      gpu::ensure_gpu_resident(gpu::layer_frame_from_cpu_pixels(share_bytes(host_bytes), 4, 3),
                               *env.context),
      4, 3);
  MaskGroup over_image = group({effect("more", "glow", {{"add", 30}})},
                               MaskInterpretation::luminance, false);
  // The lambda sets the source to transparent, so it is changed afterwards for this one mask.
  over_image.source = MaskSource::image;
  std::vector<MaskGroup> all(std::begin(cases), std::end(cases));
  all.push_back(over_image);
  // There is no cache, so the GPU walk cannot pick up results that the CPU walk left for the same
  // mask.
  StackWalkContext ctx = walk_context(nullptr, 4, 3);
  for (const MaskGroup& m : all) {
    // The CPU walk takes the host as bytes and the GPU walk takes it as a frame uploaded from
    // those same bytes. Masks with a transparent source get the host too.
    auto cpu = render_field_stack_source(m, 4, 3, ctx, std::nullopt, &host_bytes);
    ASSERT_TRUE(cpu.has_value()) << cpu.error();
    auto gpu = render_field_stack(m, 4, 3, ctx, std::nullopt, &host, env);
    ASSERT_TRUE(gpu.has_value()) << gpu.error();
    EXPECT_EQ(gpu->semantic, fx::FieldSemantic::height);
    ASSERT_EQ(gpu->width, 4u);
    ASSERT_EQ(gpu->height, 3u);
    // Wraps the result so that floats_of can read it; floats_of looks at the buffer and ignores
    // the semantic.
    const fx::ResidentEffectField as_field{std::make_shared<gpu::LayerBuffer>(gpu->buffer),
                                           EffectFieldSemantic::height};
    const std::vector<float> got = floats_of(*env.context, as_field, 4, 3);
    for (size_t i = 0; i < got.size(); ++i) {
      // The GPU keeps a float from 0 to 1, the CPU a rounded byte. Rounding moves a value by up to
      // 0.5, and the further 0.01 leaves room for float error: 100.4 matches byte 100 but not 101.
      EXPECT_NEAR(got[i] * 255.0f, cpu->mask.bytes[i], 0.51f) << i;
    }
  }
  // "crop" halves 4x3 with integer division to 2x1, which gives the sizes in the error text. No
  // host is passed because this mask starts from a transparent canvas.
  auto shrunk = render_field_stack(group({colour, effect("half", "crop")},
                                         MaskInterpretation::alpha, false),
                                   4, 3, ctx, std::nullopt, nullptr, env);
  ASSERT_FALSE(shrunk.has_value());
  EXPECT_EQ(shrunk.error(), "Mask group m rendered at 2x1 but host mask expects 4x3");
}

TEST_F(ResidentFields, TheExecutorResolvesThePlansFieldsFromItsInput) {
  // Compares function pointers, so the test below exercises the very resolver that the default
  // resident services use.
  ASSERT_EQ(fx::default_resident_services().resolve_fields, &fx::resolve_executor_fields);
  auto plan = region_plan("glow", json::Value{{"required", true}}, 4);
  ASSERT_TRUE(plan && *plan);
  auto handles = fx::acquire_shared_gpu();
  ASSERT_TRUE(handles.has_value());
  const auto input = std::make_shared<const gpu::LayerBuffer>(
      gpu::ensure_gpu_resident(frame, *env.context));
  // The parameters are empty: the need for the field comes from the plan built above, and its
  // value from the default input, the source alpha.
  auto fields = fx::resolve_executor_fields(*handles, **plan, json::Value::object(), input, 2, 1);
  ASSERT_TRUE(fields.has_value()) << fields.error();
  const std::vector<float> v = floats_of(*env.context, fields->at("regionField"), 2, 1);
  EXPECT_NEAR(v[0], 200.0f / 255.0f, 1e-3f);
}

TEST(ResidentDispatchFields, TheCpuWalkCarriesTheDispatchResolversWarnings) {
  // The planner is the test's own but the resolver is the default one, since the warning under
  // test comes from that resolver.
  const fx::DispatchServices dispatch{region_plan, fx::default_dispatch_services().resolve_field,
                                      kTestArms, {}};
  WalkServices services;
  services.dispatch = &dispatch;
  StackWalkContext ctx = walk_context(nullptr, 2, 1);
  ctx.services = &services;
  const WalkFrame f = solid(2, 1, 1, 2, 3, 255);
  // The field asks for the layer mask but glow() was given none. The resolve succeeds and reports
  // this as a single warning.
  auto r = resolve_effect_fields(glow({{"regionField", {{"source", {{"kind", "layerMask"}}}}}}),
                                 *f.bytes, 2, 1, ctx, nullptr, false);
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ((*r)->warnings.size(), 1u);
  EXPECT_EQ((*r)->warnings[0].code, "missing-layer-mask");
}

// --- The render entry's resident temporal commit ----------------------------------------------

struct ResidentEntry : ::testing::Test {
  image::ImageStateManager image;
  EffectCache cache;
  LastRenderState last_render;
  LastStackState last_stack;
  TemporalFrameStore store;
  int walks = 0;

  void SetUp() override {
    // The render generations outlive a fixture, so they are reset to keep one test's renders from
    // affecting the next.
    reset_render_generations_for_tests();
    ASSERT_TRUE(image.set_blank_canvas(2, 2, image::ColorSpace::Srgb, std::nullopt).has_value());
  }
  // The registered walker captures this fixture, so it has to be removed before the fixture is
  // destroyed; a later render would otherwise call into a dead object.
  void TearDown() override { register_resident_stack_walker(std::nullopt); }

  // The editor's walker; `spoil` may change its outcome before the entry commits it.
  void register_walker(std::function<void(StackRenderOutcome&)> spoil = nullptr) {
    // The real walker is copied into the lambda, because the registration outlives this function.
    ResidentStackWalker real = make_resident_stack_walker();
    register_resident_stack_walker(ResidentStackWalker{
        real.available,
        [this, real, spoil](const StackRenderRequest& r, const StackRenderOptions& o)
            -> std::expected<StackRenderOutcome, std::string> {
          ++walks;
          auto out = real.walk(r, o);
          // Runs after a successful walk and before the entry sees the outcome. An empty
          // std::function tests false, so without `spoil` the outcome passes unchanged.
          if (out && spoil) spoil(*out);
          return out;
        }});
  }

  std::expected<std::vector<uint8_t>, std::string> live_frame() {
    RenderInputs in;
    in.items = {fill("a", 1, 1, 1), effect("echo", "temporal_frame_echo")};
    in.image_state = &image;
    in.effect_cache = &cache;
    in.last_render = &last_render;
    in.last_stack = &last_stack;
    in.temporal_frames = &store;
    in.services = &test_services();
    in.for_animation = true;
    in.policy = StackStorePolicy::skip;
    in.store_temporal_frame = true;
    in.temporal_previous_generation = 777;  // not stored: no history yet
    // The generation is taken and announced before the scope opens, and the scope stays open until
    // the render has returned.
    in.generation = take_render_generation();
    announce_render(in.generation, false);
    RenderScope scope(in.generation, false);
    return render_stack_temporal(in);
  }

  // The lock is a temporary held to the end of this expression, so the count is read under it and
  // returned as a plain number.
  size_t resident_records() { return (**store.resident().lock()).records.size(); }
};

TEST_F(ResidentEntry, ALiveFrameCommitsItsGpuCapturesBeforeTheCpuStore) {
  register_walker();
  auto r = live_frame();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(walks, 1);
  // The frame has to reach both histories: this counts the CPU store, the next check the GPU
  // records.
  EXPECT_EQ(store.size(), 1u);
  ASSERT_EQ(resident_records(), 1u);
  // The site key is "effect:" followed by the id of the effect in the stack, here "echo".
  auto lane = history_lane(**store.resident().lock(), "effect:echo");
  ASSERT_TRUE(lane.has_value());
  EXPECT_EQ(lane->width, 2u);
}

TEST_F(ResidentEntry, AFailedCommitFailsTheRenderAndPublishesNothing) {
  register_walker([](StackRenderOutcome& out) {
    ASSERT_EQ(out.resident_captures.size(), 1u);
    // A ring slot cannot be filled from CPU bytes.
    out.resident_captures[0].frame =
        gpu::layer_frame_from_cpu_pixels(share_bytes(std::vector<uint8_t>(16, 1)), 2, 2);
  });
  auto r = live_frame();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Multi-frame resident temporal site effect:echo captured a CPU buffer");
  // One walk shows that the failed commit was reported and not retried through the resident
  // walker.
  EXPECT_EQ(walks, 1);
  EXPECT_EQ(store.size(), 0u);
  EXPECT_EQ(resident_records(), 0u);
}

// --- Live sources --------------------------------------------------------------------------

TEST(LiveSourceWalks, AWalkForAStackWithALiveSourceCachesNothing) {
  auto env = shared_resident_env();
  ASSERT_TRUE(env.has_value()) << env.error();
  const std::vector<StackItem> items = {fill("a", 1, 2, 3), effect("g", "glow")};
  for (bool live : {false, true}) {
    for (bool resident : {false, true}) {
      SCOPED_TRACE(std::string(live ? "live " : "") + (resident ? "resident" : "cpu"));
      // A new cache for each of the four combinations, so entries of one walk cannot add to the
      // count of the next.
      EffectCache cache;
      StackWalkContext ctx = walk_context(&cache, 2, 2);
      ctx.live_source = live;
      if (resident) {
        auto out = render_stack_tree_root(items, gpu::layer_frame_from_cpu_pixels(
                                                     transparent_frame(2, 2).bytes, 2, 2),
                                          ctx, std::nullopt, *env);
        ASSERT_TRUE(out.has_value()) << out.error();
      } else {
        auto out = render_nested_stack_cached(items, transparent_frame(2, 2), ctx, std::nullopt);
        ASSERT_TRUE(out.has_value()) << out.error();
      }
      // Without a live source, the stack of two effects leaves two entries on either walk. This
      // also proves that the zero for a live source is not due to a walk that never caches.
      EXPECT_EQ(cache.entry_count(), live ? 0u : 2u);
    }
  }
}

}  // namespace
}  // namespace quorvane::renderer
