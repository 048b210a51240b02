// The render entry: answer framing, generations and cancellation, managed states, the
// walker choice and live-playback temporal frames.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "logging/perf.h"
#include "render_test_support.h"
#include "renderer/render/cancellation.h"
#include "pixel/frame_pool.h"
#include "renderer/render/render_entry.h"
#include "support/log_capture.h"

namespace quorvane::renderer {
namespace {

using namespace test;

uint32_t u32_at(const std::vector<uint8_t>& b, size_t o) {
  return b[o] | b[o + 1] << 8 | b[o + 2] << 16 | uint32_t(b[o + 3]) << 24;
}
uint64_t u64_at(const std::vector<uint8_t>& b, size_t o) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | b[o + i];
  return v;
}

struct Entry : ::testing::Test {
  image::ImageStateManager image;
  EffectCache cache;
  LastRenderState last_render;
  LastStackState last_stack;
  TemporalFrameStore store;

  void SetUp() override { reset_render_generations_for_tests(); }

  RenderInputs inputs(std::vector<StackItem> items) {
    RenderInputs in;
    in.items = std::move(items);
    in.image_state = &image;
    in.effect_cache = &cache;
    in.last_render = &last_render;
    in.last_stack = &last_stack;
    in.temporal_frames = &store;
    in.services = &test_services();
    return in;
  }

  // A render as the command runs it: its own generation and thread scope.
  std::expected<std::vector<uint8_t>, std::string> command(RenderInputs in,
                                                           bool exporting = false) {
    in.generation = take_render_generation();
    announce_render(in.generation, exporting);
    RenderScope scope(in.generation, exporting);
    return render_stack_temporal(in);
  }
};

// Renders whose caller passes no services take the registered ones; a caller's own win.
TEST_F(Entry, RendersWithoutServicesTakeTheRegisteredWalkServices) {
  static const fx::CpuEffectArm arms[] = {{"lut", "", add_arm}};
  static const fx::DispatchServices dispatch{nullptr, nullptr, arms, {}};
  WalkServices registered;
  registered.dispatch = &dispatch;
  register_walk_services(registered);
  struct Unregister {
    ~Unregister() { register_walk_services(std::nullopt); }
  } unregister;
  ASSERT_TRUE(image.set_blank_canvas(1, 1, image::ColorSpace::Srgb, std::nullopt).has_value());
  ASSERT_NE(registered_walk_services(), nullptr);
  auto render = [&](const WalkServices* services) {
    auto r = render_stack_to_pixels({fill("a", 10, 20, 30, 40)}, 1.0f, nullptr, image, nullptr,
                                    false, nullptr, 0, std::nullopt, nullptr, services);
    EXPECT_TRUE(r.has_value()) << r.error();
    return r ? *r->bytes : std::vector<uint8_t>{};
  };
  EXPECT_EQ(render(nullptr), (std::vector<uint8_t>{1, 1, 1, 0}));  // the registered "lut" adds 1
  EXPECT_EQ(render(&test_services()), (std::vector<uint8_t>{10, 20, 30, 40}));
  register_walk_services(std::nullopt);
  EXPECT_EQ(registered_walk_services(), nullptr);
}

TEST_F(Entry, OnePixelCanvasAnswersTwentyTwoBytes) {
  ASSERT_TRUE(image.set_blank_canvas(1, 1, image::ColorSpace::Srgb, std::nullopt).has_value());
  auto r = command(inputs({fill("a", 10, 20, 30, 40)}));
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->size(), 22u);
  EXPECT_EQ(u32_at(*r, 0), 1u);
  EXPECT_EQ(u32_at(*r, 4), 1u);
  EXPECT_EQ((*r)[8], 0);         // sRGB
  EXPECT_EQ(u64_at(*r, 9), 1u);  // the new LastStackState revision
  EXPECT_EQ((*r)[17], 0);        // pixels inline
  EXPECT_EQ((std::vector<uint8_t>(r->end() - 4, r->end())), (std::vector<uint8_t>{10, 20, 30, 40}));
  {
    auto guard = last_stack.data.lock();
    ASSERT_TRUE(guard.has_value());
    EXPECT_EQ((**guard).revision, 1u);
    EXPECT_EQ((**guard).items->size(), 1u);
    auto last = last_render.data.lock();
    ASSERT_NE((**last).pixels, nullptr);
    EXPECT_EQ(*(**last).pixels, (std::vector<uint8_t>{10, 20, 30, 40}));
  }
  // Display P3 sources answer 1; the Known policy answers the caller's revision.
  ASSERT_TRUE(image.set_blank_canvas(1, 1, image::ColorSpace::DisplayP3, std::nullopt).has_value());
  auto in = inputs({fill("a", 1, 2, 3)});
  in.policy = StackStorePolicy::known;
  in.known_revision = 41;
  auto k = command(in);
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ((*k)[8], 1);
  EXPECT_EQ(u64_at(*k, 9), 41u);
}

// A quiet refresh renders the mirror's raw stack: its disabled items stay out of the walk.
TEST_F(Entry, KnownPolicySkipsDisabledItems) {
  ASSERT_TRUE(image.set_blank_canvas(1, 1, image::ColorSpace::Srgb, std::nullopt).has_value());
  StackItem off = fill("off", 200, 0, 0);
  std::get<EffectDescriptor>(off.value).enabled = false;
  auto in = inputs({fill("a", 1, 2, 3), off});
  in.policy = StackStorePolicy::known;
  in.known_revision = 7;
  auto k = command(in);
  ASSERT_TRUE(k.has_value()) << k.error();
  EXPECT_EQ((std::vector<uint8_t>(k->end() - 4, k->end())), (std::vector<uint8_t>{1, 2, 3, 255}));
}

TEST_F(Entry, NoSourceImage) {
  auto r = command(inputs({fill("a", 1, 1, 1)}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "No image loaded");
}

TEST_F(Entry, OutputSizeFollowsTheScale) {
  ASSERT_TRUE(image.set_blank_canvas(10, 10, image::ColorSpace::Srgb, std::nullopt).has_value());
  auto in = inputs({});
  in.scale = 0.25f;
  auto r = command(in);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(u32_at(*r, 0), 2u);
  EXPECT_EQ(r->size(), 18u + 2 * 2 * 4);
  in.scale = 0.01f;
  r = command(in);
  EXPECT_EQ(u32_at(*r, 0), 1u);
  EXPECT_EQ(scaled_side(10, std::numeric_limits<float>::quiet_NaN()), 1u);
}

// An effect that starts a newer interactive render while it runs: the running render is
// superseded and must fail at its check after the walk.
std::expected<fx::CpuArmResult, std::string> superseding_arm(const fx::CpuArmCall& c) {
  announce_render(take_render_generation(), false);
  return fill_arm(c);
}
const fx::CpuEffectArm kSupersedingArms[] = {{"lut", "", superseding_arm}};
const fx::DispatchServices kSupersedingDispatch{nullptr, nullptr, kSupersedingArms, {}};
const WalkServices kSupersedingServices{&kSupersedingDispatch, {}, {}, {}};

TEST_F(Entry, SupersededRenderFailsAndStoresNothing) {
  ASSERT_TRUE(image.set_blank_canvas(2, 2, image::ColorSpace::Srgb, std::nullopt).has_value());
  auto in = inputs({fill("a", 1, 1, 1)});
  in.services = &kSupersedingServices;
  auto r = command(in);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "RENDER_CANCELLED:render cancelled after stack walk");
  EXPECT_FALSE((**last_stack.data.lock()).items.has_value());
  EXPECT_EQ((**last_render.data.lock()).pixels, nullptr);
  EXPECT_EQ(last_stack.revision_counter.load(), 0u);

  // The first check: a render that is superseded before it starts.
  const uint64_t old = take_render_generation();
  announce_render(take_render_generation(), false);
  RenderScope scope(old, false);
  auto in2 = inputs({fill("a", 1, 1, 1)});
  auto r2 = render_stack_temporal(in2);
  ASSERT_FALSE(r2.has_value());
  EXPECT_EQ(r2.error(), "RENDER_CANCELLED:render cancelled after stack walk");
}

TEST_F(Entry, ExportRendersSurviveNewerRendersButNotCancelRender) {
  ASSERT_TRUE(image.set_blank_canvas(2, 2, image::ColorSpace::Srgb, std::nullopt).has_value());
  auto in = inputs({fill("a", 1, 1, 1)});
  in.services = &kSupersedingServices;
  EXPECT_TRUE(command(in, /*exporting=*/true).has_value());

  const uint64_t export_gen = take_render_generation();
  RenderScope scope(export_gen, true);
  announce_render(take_render_generation(), false);  // a newer interactive render
  EXPECT_TRUE(render_stack_temporal(inputs({fill("a", 1, 1, 1)})).has_value());
  cancel_render();  // stops everything handed out so far, the newest render included
  EXPECT_FALSE(render_stack_temporal(inputs({fill("a", 1, 1, 1)})).has_value());
  {
    RenderScope newest(newest_render_generation(), false);
    EXPECT_TRUE(render_cancelled());
  }
  // A render started after the cancel runs.
  EXPECT_TRUE(command(inputs({fill("a", 1, 1, 1)})).has_value());
}

TEST_F(Entry, CacheCountersAreResetAfterEachRender) {
  ASSERT_TRUE(image.set_blank_canvas(2, 2, image::ColorSpace::Srgb, std::nullopt).has_value());
  auto in = inputs({fill("a", 1, 1, 1), effect("b", "glow")});
  ASSERT_TRUE(command(in).has_value());
  EXPECT_EQ(cache.hits.load() + cache.misses.load(), 0u);
  effect_runs() = 0;
  ASSERT_TRUE(command(in).has_value());
  EXPECT_EQ(effect_runs().load(), 0);  // second render of an unchanged stack: all hits
}

// The base canvas is painted only when an item misses the cache: a stack served wholly from
// the cache takes no frame buffer at all, and the answer matches the painted render.
TEST_F(Entry, ACachedFramePaintsNoBaseCanvas) {
  ASSERT_TRUE(
      image.set_blank_canvas(2, 1, image::ColorSpace::Srgb, image::RgbaColor{10, 20, 30, 255})
          .has_value());
  const struct {
    const char* name;
    std::vector<StackItem> items;
    std::vector<uint8_t> pixel;
  } cases[] = {
      {"an effect reads the canvas", {effect("g", "glow")}, {11, 21, 31, 255}},
      {"no items", {}, {10, 20, 30, 255}},
      {"an effect inside a group",
       {group("grp", {effect("g2", "glow", qj::Value{{"add", 2}})})},
       {12, 22, 32, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cache.clear();
    auto painted = command(inputs(c.items));
    ASSERT_TRUE(painted.has_value()) << painted.error();
    ASSERT_EQ(painted->size(), 18u + 2 * 4);
    EXPECT_EQ((std::vector<uint8_t>(painted->end() - 4, painted->end())), c.pixel);
    if (c.items.empty()) continue;  // nothing to cache
    const auto before = pixel::frame_pool().stats();
    auto cached = command(inputs(c.items));
    ASSERT_TRUE(cached.has_value()) << cached.error();
    const auto after = pixel::frame_pool().stats();
    EXPECT_EQ(after.allocated + after.reused, before.allocated + before.reused);
    EXPECT_EQ(std::vector<uint8_t>(cached->begin() + 18, cached->end()),
              std::vector<uint8_t>(painted->begin() + 18, painted->end()));
  }
}

// A scale that makes the canvas too large for one buffer fails the render (the command's
// panic guard reports it) instead of answering a header over a frame of wrapped size.
TEST_F(Entry, OversizeCanvasFailsInsteadOfAnsweringAHeader) {
  ASSERT_TRUE(image.set_blank_canvas(2, 2, image::ColorSpace::Srgb, std::nullopt).has_value());
  const struct {
    float scale;
    const char* message;
  } cases[] = {
      {1073741824.0f, "render size 2147483648x2147483648 is too large"},  // 2^30: 2^64 bytes
      {3e9f, "render size 4294967295x4294967295 is too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto in = inputs({fill("a", 1, 1, 1)});
    in.scale = c.scale;
    try {
      auto r = command(in);
      ADD_FAILURE() << "answered " << (r ? std::to_string(r->size()) + " bytes" : r.error());
    } catch (const std::length_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_FALSE((**last_stack.data.lock()).items.has_value());
  }
  EXPECT_EQ(pixel::rgba_frame_bytes(16384, 16384), size_t{1} << 30);
  EXPECT_THROW(pixel::rgba_frame_bytes(UINT32_MAX, UINT32_MAX), std::length_error);
}

// A render scale that takes the output past what a source image may be (16384 px a side,
// 67108864 pixels) is refused before anything is drawn, instead of filling the memory.
TEST_F(Entry, ARenderIsNoLargerThanASourceImageMayBe) {
  ASSERT_TRUE(image.set_blank_canvas(4, 2, image::ColorSpace::Srgb, std::nullopt).has_value());
  const struct {
    float scale;
    const char* message;
  } cases[] = {
      {4096.25f, "render size 16385x8192 is too large"},  // past the edge
      {4096.0f, "render size 16384x8192 is too large"},   // past the area
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto in = inputs({fill("a", 1, 1, 1)});
    in.scale = c.scale;
    try {
      auto r = command(in);
      ADD_FAILURE() << "answered " << (r ? std::to_string(r->size()) + " bytes" : r.error());
    } catch (const std::length_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  EXPECT_NO_THROW(check_render_size(16384, 4096));
  EXPECT_NO_THROW(check_render_size(1, 16384));
  EXPECT_THROW(check_render_size(16384, 4097), std::length_error);  // past the area
  EXPECT_THROW(check_render_size(16385, 1), std::length_error);
}

TEST_F(Entry, LivePlaybackStoresAndReadsTemporalFrames) {
  ASSERT_TRUE(image.set_blank_canvas(2, 2, image::ColorSpace::Srgb, std::nullopt).has_value());
  std::vector<StackItem> items = {fill("a", 1, 1, 1), effect("echo", "temporal_frame_echo")};
  auto in = inputs(items);
  in.for_animation = true;
  in.policy = StackStorePolicy::skip;
  in.store_temporal_frame = true;
  in.temporal_previous_generation = 12345;  // not in the store: renders without history
  last_history_size() = -1;
  auto first = command(in);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(last_history_size().load(), 0);
  const uint64_t token = u64_at(*first, 9);
  EXPECT_EQ(token, newest_render_generation());
  EXPECT_EQ(store.size(), 1u);

  in.temporal_previous_generation = token;
  auto second = command(in);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(last_history_size().load(), 1);
  EXPECT_EQ(store.size(), 2u);
  // Animation frames leave LastRenderState and LastStackState alone.
  EXPECT_EQ((**last_render.data.lock()).pixels, nullptr);
  EXPECT_FALSE((**last_stack.data.lock()).items.has_value());
}

// With render telemetry on, every animation frame adds its walk and response times to the
// summary, which is written on the 60th frame; interactive renders add nothing.
TEST_F(Entry, AnimationFramesFeedTheRenderPerfSummary) {
  ASSERT_TRUE(image.set_blank_canvas(2, 2, image::ColorSpace::Srgb, std::nullopt).has_value());
  test_support::LogCapture log;  // admits quorvane::perf at debug
  ASSERT_TRUE(logging::perf_tracing_enabled());
  *logging::render_perf().lock_ignoring_poison() = logging::RenderPerfAccumulator{};
  auto window = [] { return logging::render_perf().lock_ignoring_poison()->frames; };

  auto interactive = inputs({fill("a", 1, 1, 1)});
  ASSERT_TRUE(command(interactive).has_value());
  EXPECT_EQ(window().walk.count, 0u);

  auto in = inputs({fill("a", 1, 1, 1)});
  in.for_animation = true;
  in.policy = StackStorePolicy::skip;
  for (int frame = 1; frame < 60; ++frame) ASSERT_TRUE(command(in).has_value());
  EXPECT_EQ(window().walk.count, 59u);
  EXPECT_EQ(window().respond.count, 59u);
  EXPECT_TRUE(log.with_message("animation render perf summary").empty());

  ASSERT_TRUE(command(in).has_value());
  const auto summaries = log.with_message("animation render perf summary");
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0].target, "quorvane::perf");
  EXPECT_EQ(summaries[0].field("frames"), "60");
  EXPECT_EQ(window().walk.count, 0u);
}

TEST_F(Entry, WalkerChoiceTakesTheCpuWalkWithoutAGpu) {
  EXPECT_EQ(choose_stack_walker(true, true, false), StackWalker::cpu);
  EXPECT_EQ(choose_stack_walker(true, false, true), StackWalker::cpu);
  EXPECT_EQ(choose_stack_walker(false, true, true), StackWalker::cpu);
  EXPECT_EQ(choose_stack_walker(true, true, true), StackWalker::gpu_resident);

  // Residency on (the default) with a resident walker whose GPU context is missing.
  int resident_runs = 0;
  register_resident_stack_walker(ResidentStackWalker{
      [] { return false; },
      [&](const StackRenderRequest&,
          const StackRenderOptions&) -> std::expected<StackRenderOutcome, std::string> {
        ++resident_runs;
        return std::unexpected(std::string("no GPU"));
      }});
  ASSERT_TRUE(gpu_residency_enabled());
  ASSERT_TRUE(image.set_blank_canvas(2, 2, image::ColorSpace::Srgb, std::nullopt).has_value());
  EXPECT_TRUE(command(inputs({fill("a", 1, 1, 1)})).has_value());
  EXPECT_EQ(resident_runs, 0);
  register_resident_stack_walker(std::nullopt);
}

TEST_F(Entry, BlankCanvasFill) {
  EXPECT_EQ(fill_canvas_pixels(image::RgbaColor{0, 0, 0, 0}, 1, 2),
            fill_canvas_pixels(std::nullopt, 1, 2));
  EXPECT_EQ(fill_canvas_pixels(image::RgbaColor{1, 0, 0, 0}, 1, 1),
            (std::vector<uint8_t>{1, 0, 0, 0}));
}

// Records which of the presenter's lanes a render handed its frame to.
struct LanePresenter : FramePresenter {
  std::vector<std::string> calls;
  bool present(std::span<const uint8_t>, uint64_t token, uint32_t, uint32_t, uint8_t,
               bool immediate) override {
    calls.push_back(fmt::format("present {}{}", token, immediate ? " immediate" : ""));
    return true;
  }
  bool park(std::span<const uint8_t>, uint64_t token, uint32_t, uint32_t, uint8_t) override {
    calls.push_back(fmt::format("park {}", token));
    return true;
  }
  std::optional<uint8_t> post_shared(std::span<const uint8_t>, uint64_t, uint32_t, uint32_t,
                                     uint8_t) override {
    return std::nullopt;
  }
};

// A frame answered with its pixels is staged where the page promotes it (the park); only an
// acknowledged frame goes to the presenter's first lane.
TEST_F(Entry, NativeFramesAreStagedByTheirAnswerKind) {
  ASSERT_TRUE(image.set_blank_canvas(1, 1, image::ColorSpace::Srgb, std::nullopt).has_value());
  struct Case {
    const char* name;
    bool for_animation, ack_only, immediate;
    StackStorePolicy policy;
    uint8_t kind;
    size_t size;
    const char* call;  // "{}" stands for the render's generation
  };
  const Case cases[] = {
      {"interactive", false, false, false, StackStorePolicy::store, 1, 22, "park {}"},
      {"playback frame", true, false, false, StackStorePolicy::skip, 1, 22, "park {}"},
      {"acknowledged playback frame", true, true, false, StackStorePolicy::skip, 3, 18,
       "present {}"},
      {"acknowledged, presented at once", true, true, true, StackStorePolicy::skip, 3, 18,
       "present {} immediate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LanePresenter presenter;
    auto in = inputs({fill("a", 10, 20, 30, 40)});
    in.for_animation = c.for_animation;
    in.policy = c.policy;
    in.native_identity = NativePresentIdentity{5, 1, 2};
    in.native_ack_only = c.ack_only;
    in.native_present_immediate = c.immediate;
    in.presenter = &presenter;
    auto r = command(in);
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->size(), c.size);
    EXPECT_EQ((*r)[17], c.kind);
    EXPECT_EQ(presenter.calls,
              (std::vector<std::string>{fmt::format(fmt::runtime(c.call), u64_at(*r, 9))}));
  }
}

TEST(RenderPanicMessage, TextOrFixedLine) {
  EXPECT_EQ(render_panic_message(std::make_exception_ptr(std::runtime_error("boom"))), "boom");
  EXPECT_EQ(render_panic_message(std::make_exception_ptr(std::string("owned"))), "owned");
  EXPECT_EQ(render_panic_message(std::make_exception_ptr(42)),
            "render pipeline panicked (no message)");
}

}  // namespace
}  // namespace quorvane::renderer
