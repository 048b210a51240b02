// Frame helpers and frames over real effects: pruning order, the stable-prefix snapshot and
// its edge cases, frame time and step, the canvas size, the shared snapshot of a static
// stack, the capture history, and frames rendered in parallel through the preview warm-up
// equal to the same frames rendered one by one.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "stack_fixtures.h"

#include "animation/renderer.h"
#include "animation/time_varying.h"
#include "logging/writer.h"
#include "renderer/render/render_entry.h"

namespace quorvane::animation {
namespace {

using renderer::EffectDescriptor;
using renderer::GroupDescriptor;

using test::items_of;

// Builds small effect stacks from JSON text, renders them on blank canvases and compares pixels,
// sizes, errors and log events. Most snapshot tests take one path: prune the stack, find its
// time-varying items, build the stable-prefix snapshot, then render frames from it or without it.
// The index that splits prefix from suffix is a position in the item list, so the snapshot and the
// frame have to be given the same list. The Frames fixture supplies the canvas and services for
// that path, while the other tests set up their own input.
std::string invert(const std::string& id, int order = 0, bool enabled = true) {
  return R"({"kind":"effect","id":")" + id + R"(","type":"filter","enabled":)" +
         (enabled ? "true" : "false") + R"(,"order":)" + std::to_string(order) +
         R"(,"parameters":{"effectType":"invert"}})";
}
// The order is fixed at 0, as in invert by default, so in a stack made of both the pruning leaves
// them as they were listed.
std::string brightness(const std::string& id, int value) {
  return R"({"kind":"effect","id":")" + id +
         R"(","type":"image_correction","enabled":true,"order":0,"parameters":)"
         R"({"brightnessContrast":{"brightness":)" +
         std::to_string(value) + R"(,"contrast":0}}})";
}

// The generic lambda is compiled for each alternative of the variant, so every kind of stack item
// needs an id member.
std::string id_of(const StackItem& i) {
  return std::visit([](const auto& d) { return d.id; }, i.value);
}

// With the defaults, frame n shows the stack at n / 10 seconds.
AnimationProject project_with(std::vector<AnimationTrack> tracks, double rate = 10,
                              uint32_t step = 1) {
  AnimationProject p;
  p.frameRate = rate;
  p.frameStep = step;
  p.tracks = std::move(tracks);
  return p;
}

// Two keyframes, 0 at 0 s and the given value at 1 s. The ids come from std::to_string, which
// prints six decimals: "k0.000000" and "k1.000000". The sampling failure test expects the first of
// them in its message.
AnimationTrack ramp(const std::string& effect, double to) {
  AnimationTrack t;
  t.id = "ramp";
  t.effectId = effect;
  t.parameterPath = "brightnessContrast.brightness";
  for (auto [time, value] : {std::pair{0.0, 0.0}, std::pair{1.0, to}}) {
    Keyframe k;
    k.id = "k" + std::to_string(time);
    k.timestamp = time;
    k.value = value;
    t.keyframes.push_back(k);
  }
  return t;
}

class Frames : public ::testing::Test {
protected:
  void SetUp() override {
    // The three colour channels differ, so a swapped channel shows in the pixels. A failed
    // assertion here keeps the test body from running.
    ASSERT_TRUE(images.set_blank_canvas(16, 8, image::ColorSpace::Srgb,
                                        image::RgbaColor{40, 80, 120, 255}));
  }
  // Forwards to render_animation_frame with the fixture's services and canvas. The snapshot is
  // only borrowed, and a null one makes the frame render the whole stack.
  std::expected<AnimationFrame, std::string> frame(const AnimationProject& p, uint32_t n,
                                                   const std::vector<StackItem>& items,
                                                   const StablePrefixSnapshot* snap,
                                                   float scale = 1.0f) {
    return render_animation_frame(p, n, items, snap, scale, services, images, nullptr);
  }
  image::ImageStateManager images;
  effects::AppHandle app;
  // This holds the address of app, so app has to be declared before it: members are built in order
  // of declaration and destroyed in reverse.
  AnimationRenderServices services{{&app, nullptr}, nullptr};
};

TEST(FrameHelpers, PruningSortsByOrderAtEveryLevel) {
  // The list is out of order on purpose. Sorted, b (-1) comes first, then g (0), then a and c
  // (both 5) in their listed order. The disabled item goes, and so does the group whose only child
  // is disabled.
  auto pruned = prune_disabled_stack_items(items_of(
      "[" + invert("a", 5) + "," + invert("b", -1) + "," + invert("c", 5) + "," +
      invert("off", -9, false) +
      R"(,{"kind":"group","id":"g","name":"G","enabled":true,"order":0,"children":[)" +
      invert("g2", 2) + "," + invert("g1", 1) + "]}" +
      R"(,{"kind":"group","id":"empty","name":"E","enabled":true,"order":0,"children":[)" +
      invert("x", 0, false) + "]}]"));
  std::vector<std::string> ids;
  for (const auto& i : pruned) ids.push_back(id_of(i));
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "g", "a", "c"}));
  // The children were listed as g2, g1, so this holds only if the sort also reaches inside groups.
  const auto& g = std::get<GroupDescriptor>(pruned[1].value);
  EXPECT_EQ(id_of(g.children[0]), "g1");
  EXPECT_TRUE(prune_disabled_stack_items(items_of("[" + invert("x", 0, false) + "]")).empty());
}

TEST(FrameHelpers, SnapshotEdgeCases) {
  // This manager never gets an image, so the two successes below show that an empty prefix is
  // settled before an image is asked for.
  image::ImageStateManager none;
  FrameRenderServices fs;
  const auto one = items_of("[" + invert("a") + "]");
  // The result has two layers: the outer one tells success from error, the inner one whether there
  // is a snapshot. An empty stack is a success without a snapshot.
  auto empty = build_stable_prefix_snapshot({}, std::nullopt, 1.0f, fs, none);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(*empty);
  // When item 0 already varies, nothing before it can be kept, so this too succeeds without a
  // snapshot.
  auto first_varies = build_stable_prefix_snapshot(one, 0, 1.0f, fs, none);
  ASSERT_TRUE(first_varies);
  EXPECT_FALSE(*first_varies);
  EXPECT_EQ(build_stable_prefix_snapshot(one, std::nullopt, 1.0f, fs, none).error(),
            "No image loaded");
  EXPECT_FALSE(build_stable_prefix_snapshot(one, 2, 1.0f, fs, none));  // past the list

  image::ImageStateManager big;
  ASSERT_TRUE(big.set_blank_canvas(100, 100, image::ColorSpace::Srgb, std::nullopt));
  // 100 x 0.001 is 0.1, which floors to 0; each side is then raised to 1. Without a varying index
  // the whole stack counts as prefix, hence the length of 1.
  auto tiny = build_stable_prefix_snapshot(one, std::nullopt, 0.001f, fs, big);
  ASSERT_TRUE(tiny && *tiny) << (tiny ? "" : tiny.error());
  EXPECT_EQ((*tiny)->width, 1u);
  EXPECT_EQ((*tiny)->height, 1u);
  EXPECT_EQ((*tiny)->prefix_len, 1u);
  // Transparent canvas, inverted: colour bytes 255, alpha 0.
  EXPECT_EQ(*(*tiny)->pixels, (std::vector<uint8_t>{255, 255, 255, 0}));
}

TEST_F(Frames, CanvasSizeBackgroundAndStaticStacks) {
  const auto p = project_with({});
  // Scales that give no usable size still have to yield a canvas of one pixel. NaN needs its own
  // case because every ordered comparison with it is false, so a clamp can let it through.
  for (float scale : {0.0f, std::numeric_limits<float>::quiet_NaN(), -2.0f}) {
    auto f = frame(p, 0, {}, nullptr, scale);
    ASSERT_TRUE(f) << f.error();
    EXPECT_EQ(f->width, 1u);
    EXPECT_EQ(f->height, 1u);
    EXPECT_EQ(*f->pixels, (std::vector<uint8_t>{40, 80, 120, 255}));
  }
  // A fully transparent background replaces the fixture's colour. At 0.5 the canvas is 8 x 4 with
  // four bytes a pixel, so 128 zero bytes are expected.
  ASSERT_TRUE(images.set_background(image::RgbaColor{0, 0, 0, 0}));
  auto clear = frame(p, 0, {}, nullptr, 0.5f);
  ASSERT_TRUE(clear);
  EXPECT_EQ(clear->width, 8u);
  EXPECT_EQ(*clear->pixels, std::vector<uint8_t>(8 * 4 * 4, 0));

  // A static stack: every frame is the snapshot's own buffer.
  const auto still = prune_disabled_stack_items(items_of("[" + invert("a") + "]"));
  const auto targets = collect_time_varying_targets(still, p.tracks);
  EXPECT_FALSE(targets.has_time_varying_item);
  auto snap = build_stable_prefix_snapshot(still, std::nullopt, 1.0f, services.frame, images);
  ASSERT_TRUE(snap && *snap);
  // The last number is the largest a uint32_t holds; on a static stack the frame number must make
  // no difference.
  for (uint32_t n : {0u, 7u, 4294967295u}) {
    auto f = frame(p, n, still, &**snap);
    ASSERT_TRUE(f);
    // Comparing pointers, not bytes, shows that the frames share the snapshot's buffer and hold no
    // equal copy.
    EXPECT_EQ(f->pixels.get(), (*snap)->pixels.get());
  }
}

// Canvas sides are floor(side x scale) in single precision: at 0.7 (0.699999988 as a float)
// 1920 gives 1344 and 10 gives 7, where a double-precision product is just below the whole.
TEST_F(Frames, CanvasSidesInSinglePrecision) {
  struct Case {
    uint32_t width;
    uint32_t height;
    float scale;
    uint32_t expected_width;
    uint32_t expected_height;
  };
  // In the second case 3 x 0.1 is 0.3, so the height floors to 0 and is raised to 1. The third
  // scale is exact in binary and acts as the plain case.
  const Case cases[] = {
      {1920, 10, 0.7f, 1344, 7},
      {1000, 3, 0.1f, 100, 1},
      {16, 8, 0.5f, 8, 4},
  };
  const auto p = project_with({});
  const auto still = prune_disabled_stack_items(items_of("[" + invert("a") + "]"));
  for (const Case& c : cases) {
    ASSERT_TRUE(images.set_blank_canvas(c.width, c.height, image::ColorSpace::Srgb,
                                        image::RgbaColor{40, 80, 120, 255}));
    auto f = frame(p, 0, {}, nullptr, c.scale);
    ASSERT_TRUE(f) << f.error();
    EXPECT_EQ(std::pair(f->width, f->height), std::pair(c.expected_width, c.expected_height))
        << c.width << "x" << c.height << " at " << c.scale;
    // The snapshot has to arrive at the same size as the frame rendered without one, since a frame
    // can continue from the snapshot's pixels.
    auto snap = build_stable_prefix_snapshot(still, std::nullopt, c.scale, services.frame, images);
    ASSERT_TRUE(snap && *snap);
    EXPECT_EQ(std::pair((*snap)->width, (*snap)->height),
              std::pair(c.expected_width, c.expected_height));
  }
}

// A preview scale is the page's to choose: a canvas that it grows wider or taller than 16384
// pixels, or past 8192 x 8192 pixels, is refused before it is allocated, as every other render
// refuses it, by the snapshot and by a frame without one. A canvas within the source's own
// size passes, whatever that size.
TEST_F(Frames, OversizeCanvasesAreRefusedBeforeAllocation) {
  struct Case {
    uint32_t width;
    uint32_t height;
    float scale;
    const char* message;
  };
  // The first two cases break the side limit, one by width and one by height. In the third both
  // sides are allowed, but 8202 x 8202 is 67,272,804 pixels against 67,108,864 for 8192 x 8192. An
  // infinite scale saturates each side at the largest uint32_t.
  const Case cases[] = {
      {2000, 1, 10.0f, "render size 20000x10 is too large"},
      {1, 2000, 10.0f, "render size 10x20000 is too large"},
      {1024, 1024, 8.01f, "render size 8202x8202 is too large"},
      {16, 8, std::numeric_limits<float>::infinity(),
       "render size 4294967295x4294967295 is too large"},
  };
  const auto p = project_with({});
  const auto still = prune_disabled_stack_items(items_of("[" + invert("a") + "]"));
  // The refusal arrives as a thrown std::length_error, not as the error of the returned
  // std::expected. An error that is merely returned would therefore read "no refusal" here and
  // fail the comparison.
  const auto message_of = [](const auto& call) -> std::string {
    try {
      call();
    } catch (const std::length_error& e) {
      return e.what();
    }
    return "no refusal";
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(images.set_blank_canvas(c.width, c.height, image::ColorSpace::Srgb,
                                        image::RgbaColor{40, 80, 120, 255}));
    EXPECT_EQ(message_of([&] {
                (void)build_stable_prefix_snapshot(still, std::nullopt, c.scale, services.frame,
                                                   images);
              }),
              c.message)
        << c.width << "x" << c.height << " at " << c.scale;
    // The null snapshot makes the frame work out its own canvas, so its check is tested apart from
    // the snapshot's.
    EXPECT_EQ(message_of([&] { (void)frame(p, 0, still, nullptr, c.scale); }), c.message)
        << c.width << "x" << c.height << " at " << c.scale;
  }
  // 16384 x 4200 is 68,812,800 pixels, past the area limit, yet it passes because it equals the
  // source size given by the last two arguments. One pixel wider than the source, the last call is
  // refused for its side.
  EXPECT_EQ(message_of([] { check_animation_canvas(16384, 4200, 16384, 4200); }), "no refusal");
  EXPECT_EQ(message_of([] { check_animation_canvas(8192, 2100, 16384, 4200); }), "no refusal");
  EXPECT_EQ(message_of([] { check_animation_canvas(16385, 10, 16384, 4200); }),
            "render size 16385x10 is too large");
}

TEST_F(Frames, FrameStepAndTheSuffixEvent) {
  // A step of 0 counts as 1, so frame 3 at 10 frames a second stays at 0.3 s. With a step of 5,
  // frame 14 falls back to frame 10, which is 1.0 s.
  EXPECT_EQ(animation_frame_time(project_with({}, 10, 0), 3), 0.3);
  EXPECT_EQ(animation_frame_time(project_with({}, 10, 5), 14), 1.0);

  auto capture = std::make_shared<logging::CaptureSink>();
  // The sink has to be in place before the snapshot is built, as the messages of both the build
  // and the frames are read from it. The filter lets trace events of this target through.
  logging::install_single_sink(capture, *logging::Filter::parse("quorvane::render::animation=trace"));
  const auto items = prune_disabled_stack_items(items_of("[" + invert("a") + "," + brightness("b", 0) + "]"));
  // At 20 frames a second with a step of 5, frames 10 to 14 all show 0.5 s and frame 15 shows 0.75
  // s. That is why 10 and 14 must match while 15 differs.
  const auto p = project_with({ramp("b", 40)}, 20, 5);
  const auto targets = collect_time_varying_targets(items, p.tracks);
  ASSERT_EQ(targets.first_time_varying_item, 1u);
  auto snap = build_stable_prefix_snapshot(items, 1, 1.0f, services.frame, images);
  ASSERT_TRUE(snap && *snap);
  EXPECT_EQ(capture->with_message("stable-prefix snapshot built").at(0).field("bytes"),
            std::to_string(16 * 8 * 4));
  auto f10 = frame(p, 10, items, &**snap);
  auto f14 = frame(p, 14, items, &**snap);
  auto f15 = frame(p, 15, items, &**snap);
  ASSERT_TRUE(f10 && f14 && f15) << (f10 ? "" : f10.error());
  EXPECT_EQ(*f10->pixels, *f14->pixels);
  EXPECT_NE(*f10->pixels, *f15->pixels);
  const auto events = capture->with_message("rendering suffix from prefix snapshot");
  // Frames 10 and 14 have equal pixels but still log one event each: the suffix is rendered for
  // every call, starting at index 1, just after the prefix.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].field("frame_number"), "14");
  EXPECT_EQ(events[1].field("start_index"), "1");

  // A snapshot does not stand in for the image: once the manager is cleared, the same call fails
  // although the snapshot still holds its pixels.
  images.clear();
  EXPECT_EQ(frame(p, 10, items, &**snap).error(), "No image loaded");
}

// A portal output behind the first animated layer shows the frame its input left, also when
// the input lies before that layer: the items from the input on render for every frame.
TEST_F(Frames, PortalOutputsBehindTheAnimatedLayerFindTheirInputs) {
  // Every portal gets the same pairId, which ties the output of a stack to its input.
  const auto portal = [](const std::string& id, const char* role) {
    return R"({"kind":"portal","id":")" + id + R"(","role":")" + role +
           R"(","pairId":"pair","name":"P","enabled":true,"order":0,"colorId":"sage"})";
  };
  const auto group = [](const std::string& id, const std::string& children) {
    return R"({"kind":"group","id":")" + id +
           R"(","name":"G","enabled":true,"order":0,"children":[)" + children + "]}";
  };
  struct Case {
    std::string stack;
    size_t first;  // the first item rendered for every frame
  };
  // In the first case brightness sits at index 2, but the output behind it needs the input at
  // index 1, so the start moves back to 1. In the second the input is inside a group, and since
  // the index counts top-level items, the start is that group's own, 0.
  const Case cases[] = {
      {"[" + invert("a") + "," + portal("in", "input") + "," + brightness("b", 0) + "," +
           portal("out", "output") + "]",
       1},
      {"[" + group("g1", invert("a") + "," + portal("in", "input")) + "," + brightness("b", 0) +
           "," + group("g2", portal("out", "output")) + "]",
       0},
      // An input that feeds an output in the prefix keeps the prefix whole.
      {"[" + invert("a") + "," + portal("in", "input") + "," + portal("out", "output") + "," +
           brightness("b", 0) + "]",
       3},
  };
  const auto p = project_with({ramp("b", 50)});
  for (const Case& c : cases) {
    const auto items = prune_disabled_stack_items(items_of(c.stack));
    const auto targets = collect_time_varying_targets(items, p.tracks);
    ASSERT_TRUE(targets.has_time_varying_item);
    EXPECT_EQ(targets.first_time_varying_item, c.first) << c.stack;
    // For the case that starts at 0 this succeeds without a snapshot, so the frame below is then
    // given a null pointer and renders everything.
    auto snap = build_stable_prefix_snapshot(items, targets.first_time_varying_item, 1.0f,
                                             services.frame, images);
    ASSERT_TRUE(snap) << snap.error();
    // The full render is the reference: starting from the prefix may save work but must not change
    // a byte. Frame 5 lies at 0.5 s, between the two keyframes.
    auto whole = frame(p, 5, items, nullptr);
    auto from_snapshot = frame(p, 5, items, *snap ? &**snap : nullptr);
    ASSERT_TRUE(whole && from_snapshot) << c.stack;
    EXPECT_EQ(*from_snapshot->pixels, *whole->pixels) << c.stack;
  }
  // The output's frame is the inverted canvas, whatever the brightness behind the input.
  auto f = frame(p, 5, prune_disabled_stack_items(items_of(cases[0].stack)), nullptr);
  ASSERT_TRUE(f);
  // Inverting the canvas colour gives 255 - 40 = 215, 255 - 80 = 175 and 255 - 120 = 135, with
  // alpha left at 255.
  EXPECT_EQ(std::vector<uint8_t>(f->pixels->begin(), f->pixels->begin() + 4),
            (std::vector<uint8_t>{215, 175, 135, 255}));
}

TEST_F(Frames, SamplingFailureEndsTheFrame) {
  auto bad = ramp("b", 40);
  // The timestamp is spoiled after ramp has built the id, so the message still names the keyframe
  // 'k0.000000'.
  bad.keyframes[0].timestamp = std::nan("");
  const auto items = items_of("[" + brightness("b", 0) + "]");
  auto f = frame(project_with({bad}), 0, items, nullptr);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error(),
            "Invalid keyframe interpolation for track 'ramp' (effect 'b', parameter "
            "'brightnessContrast.brightness') at 0.000000s: keyframe 'k0.000000' has non-finite "
            "timestamp");
}

TEST_F(Frames, ParallelWarmUpEqualsFramesOneByOne) {
  const auto items = items_of("[" + invert("a") + "," + brightness("b", 0) + "]");
  // At 8 frames a second, frame 8 falls on the last keyframe at 1 s, so the numbers below span the
  // whole ramp.
  const auto p = project_with({ramp("b", 60)}, 8);
  // The numbers are out of order and 3 appears twice. The batch has to return one frame per entry
  // in the order asked for, neither sorted nor with the repeat merged.
  const std::vector<uint32_t> numbers = {0, 3, 5, 8, 2, 7, 1, 3};
  renderer::PreviewWarmState warm;
  // The batch gets the unpruned list, while the loop below prunes it and builds a snapshot for
  // each frame. Both ways have to end in the same pixels.
  auto batch = renderer::warm_preview_prefix({p.frameRate, std::nullopt}, items, numbers, 0.5f,
                                             warm, images,
                                             animation_preview_warm_services(p, services, images));
  ASSERT_TRUE(batch) << batch.error();
  ASSERT_EQ(batch->size(), numbers.size());
  for (size_t i = 0; i < numbers.size(); ++i) {
    const auto pruned = prune_disabled_stack_items(items);
    // Index 1 is the brightness item, the only one with a track; the invert before it forms the
    // prefix.
    auto snap = build_stable_prefix_snapshot(pruned, 1, 0.5f, services.frame, images);
    ASSERT_TRUE(snap && *snap);
    auto single = frame(p, numbers[i], pruned, &**snap, 0.5f);
    ASSERT_TRUE(single) << single.error();
    EXPECT_EQ((*batch)[i].frame, numbers[i]);
    EXPECT_EQ((*batch)[i].width, 8u);
    EXPECT_EQ(*(*batch)[i].pixels, *single->pixels) << numbers[i];
  }
  // Entries 0 and 3 are frames 0 and 8, the two ends of the ramp. They must differ, or the
  // comparisons above would also pass for an animation that changes nothing.
  EXPECT_NE(*(*batch)[0].pixels, *(*batch)[3].pixels);
}

// A frame render without services of its own takes the registered walk services.
TEST(FrameHelpers, FramesWithoutServicesTakeTheRegisteredWalkServices) {
  struct Arm {
    static std::expected<effects::CpuArmResult, std::string> run(const effects::CpuArmCall& c) {
      return effects::CpuArmResult{effects::CpuFrame{
          std::vector<uint8_t>(c.request.pixels.size(), 7), c.request.width, c.request.height}};
    }
  };
  static const effects::CpuEffectArm arms[] = {{"filter", "", Arm::run}};
  // The registered services hold a pointer to this object, which in turn refers to the arms, so
  // both are static and outlive the registration.
  static const effects::DispatchServices dispatch{nullptr, nullptr, arms, {}};
  renderer::WalkServices registered;
  registered.dispatch = &dispatch;
  renderer::register_walk_services(registered);
  // The registration is shared beyond this test, so a destructor undoes it. That also covers the
  // early return of a failed ASSERT_TRUE, after which later tests would otherwise meet the fake
  // arm.
  struct Unregister {
    ~Unregister() { renderer::register_walk_services(std::nullopt); }
  } unregister;
  FrameRenderRequest request;
  request.canvas = renderer::share_bytes(std::vector<uint8_t>(4, 0));
  request.canvas_width = request.canvas_height = request.output_width = request.output_height = 1;
  // The services passed here are empty, so the arm can only be reached through the registration.
  auto out = render_frame_items(items_of("[" + invert("a") + "]"), request, FrameRenderServices{});
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(*out->bytes, std::vector<uint8_t>(4, 7));
}

TEST(CaptureHistoryRules, BoundedNewestFirstWithUnitedKeys) {
  CaptureHistory history;
  // Seventeen frames, 0 to 16, are one more than the history keeps, so exactly the oldest has to
  // fall out.
  for (uint32_t n = 0; n < 17; ++n) {
    // Each frame brings one of three sites by n % 3, plus "dup" twice with different byte counts,
    // so that the surviving capture can be told by its size.
    std::vector<renderer::CapturedFrame> captures = {{"site-" + std::to_string(n % 3), {1}, 1, 1, n},
                                                     {"dup", {1}, 1, 1, n},
                                                     {"dup", {2, 2}, 1, 1, n}};
    push_capture_history_entry(history, n, nullptr, 1, 1, std::move(captures));
  }
  ASSERT_EQ(history.size(), kCaptureHistoryLimit);
  EXPECT_EQ(history.front().frame, 16u);
  EXPECT_EQ(history.back().frame, 1u);  // frame 0 was dropped
  // Three captures went in and two remain: "site-1", as 16 % 3 is 1, and a single "dup".
  ASSERT_EQ(history.front().captures.size(), 2u);
  for (const auto& c : history.front().captures) {
    if (c.site_id == "dup") EXPECT_EQ(c.bytes.size(), 2u);  // the later capture
  }
  // The newest entry has only two of these four keys, so the set has to be gathered over the whole
  // history.
  EXPECT_EQ(collect_capture_history_keys(history),
            (std::set<std::string>{"dup", "site-0", "site-1", "site-2"}));
}

TEST(TimelineVideoFrame, FirstTopLevelVideoLayer) {
  // The first layer is an image without a video source and is passed over. The video layer is
  // found although it is disabled, since this list is not pruned.
  const auto items = items_of(
      R"([{"kind":"effect","id":"still","type":"image","enabled":true,"order":0,"parameters":{}},)"
      R"({"kind":"effect","id":"v","type":"image","enabled":false,"order":1,)"
      R"("parameters":{"sourceKind":"video","videoId":"clip","trimInFrame":7}}])");
  // Without a store there is no frame rate to convert the time with, so only the trim of 7
  // remains. A stack without a video layer gives 0.
  EXPECT_EQ(resolve_timeline_video_frame(items, nullptr, 2.0), 7u);
  EXPECT_EQ(resolve_timeline_video_frame({}, nullptr, 2.0), 0u);
  video::video_source::VideoSourceStore store{std::filesystem::temp_directory_path()};
  store.insert("clip", {24.0, 100});
  // 0.5 s at 24 frames a second is frame 12, and the trim of 7 is added to it, giving 19.
  EXPECT_EQ(resolve_timeline_video_frame(items, &store, 0.5), 12u + 7u);
  // A negative time counts as 0, which leaves the trim alone.
  EXPECT_EQ(resolve_timeline_video_frame(items, &store, -3), 7u);
  // The product is far beyond 64 bits, and converting such a double to an integer is undefined, so
  // the result has to saturate. Adding the trim must not wrap it round either.
  EXPECT_EQ(resolve_timeline_video_frame(items, &store, 1e300),
            std::numeric_limits<uint64_t>::max());
}

}  // namespace
}  // namespace quorvane::animation
