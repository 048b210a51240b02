// The render input of a live frame (size in 32-bit floats, items as given or normalised,
// generation, background and cache switch), the frame render over the source image, the
// video frame index of a frame's stack, the video placement and the frame's bytes.
#include "live/live_render_input.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assets/asset_import.h"
#include "assets/asset_store.h"
#include "effects/image_layer/placement.h"
#include "image/image_export_codec.h"
#include "renderer/render/render_entry.h"
#include "gpu/context/gpu_context.h"
#include "live/live_frame.h"
#include "renderer/render/walk_support.h"
#include "renderer/resident/resident_walk.h"
#include "renderer/stack/stack_items.h"

namespace quorvane::live {
namespace {

namespace qj = quorvane::json;
using renderer::EffectDescriptor;
using renderer::StackItem;

// A parse failure is recorded by the expectation and then turned into an empty list, so the
// calling test carries on to its own checks instead of dereferencing an empty result.
std::vector<StackItem> items_of(const std::string& text) {
  auto items = renderer::stack_items_from_text(text);
  EXPECT_TRUE(items) << items.error();
  return items ? *items : std::vector<StackItem>{};
}

// The text is pasted together without escaping, so `id` and `type` must not need any, and `params`
// must itself be a complete JSON object. For example, fx("a", 1) gives an enabled glow with id a,
// order 1 and empty parameters.
std::string fx(const std::string& id, int order, bool enabled = true,
               const std::string& type = "glow", const std::string& params = "{}") {
  return R"({"kind":"effect","id":")" + id + R"(","type":")" + type + R"(","enabled":)" +
         (enabled ? "true" : "false") + R"(,"order":)" + std::to_string(order) +
         R"(,"parameters":)" + params + "}";
}

std::vector<std::string> ids(const std::vector<StackItem>& items) {
  std::vector<std::string> out;
  for (const StackItem& item : items) {
    // The item value is a variant, and the generic lambda reads `id` from whichever alternative it
    // holds, so this compiles only while every alternative has an `id`.
    out.push_back(std::visit([](const auto& d) { return d.id; }, item.value));
  }
  return out;
}

TEST(LiveRenderInput, SizeIsFlooredInFloatsAndNeverZero) {
  // Converting a NaN to an integer is undefined in C++ and every ordered comparison with it is
  // false, so it needs a defined answer of its own, which is 1 here, as for zero and negative
  // scales.
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    uint32_t side;
    float scale;
    uint32_t expected;
  };
  // The side is turned into a float before it is scaled. 4294967295 has no exact float and becomes
  // 4294967296, which is why half of it is expected as 2147483648 and not 2147483647.
  const Case cases[] = {
      {1920, 0.5f, 960},
      {1080, 0.5f, 540},
      {3, 0.25f, 1},  // 0.75 floors to 0, raised to 1
      {10, 0.7f, 7},  // 10 x 0.7f is 7 in floats (6.99999988 in doubles)
      {100, 0.0f, 1},
      {100, -2.0f, 1},
      {100, kNaN, 1},
      {0, 1.0f, 1},
      {4294967295u, 1.0f, 4294967295u},  // the float 4294967296 saturates
      {4294967295u, 0.5f, 2147483648u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(live_render_side(c.side, c.scale), c.expected) << c.side << " x " << c.scale;
  }
}

TEST(LiveRenderInput, FieldsOfTheInput) {
  image::ImageStateManager image_state;
  renderer::EffectCache cache;
  // The list is out of order and holds a disabled item, so the two modes can be told apart: as
  // given it stays b, off, a, while normalised it loses the disabled item and is sorted by order
  // into a, b.
  const auto items =
      items_of("[" + fx("b", 2) + "," + fx("off", 0, false) + "," + fx("a", 1) + "]");
  // Nothing has been loaded into the image state yet, so the call must answer with an error before
  // there is any size to scale.
  auto none = prepare_temporal_render_input(items, 0.5f, image_state, &cache, true);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No image loaded");

  ASSERT_TRUE(image_state.set_blank_canvas(1920, 1080, image::ColorSpace::Srgb,
                                           image::RgbaColor{10, 20, 30, 255}));
  auto unchanged = prepare_temporal_render_input(items, 0.5f, image_state, &cache, true);
  ASSERT_TRUE(unchanged) << unchanged.error();
  EXPECT_EQ(unchanged->width, 960u);
  EXPECT_EQ(unchanged->height, 540u);
  // The generation is compared with the manager's own value rather than a literal, so the test
  // does not depend on how many steps setting a canvas takes.
  EXPECT_EQ(unchanged->source_generation, image_state.generation());
  EXPECT_EQ(unchanged->background, (image::RgbaColor{10, 20, 30, 255}));
  EXPECT_TRUE(unchanged->cache_enabled);
  EXPECT_EQ(ids(unchanged->items), (std::vector<std::string>{"b", "off", "a"}));

  // The same cache pointer gave an enabled switch above, so the switch must come from the state of
  // the cache and not merely from a cache being there.
  cache.set_enabled(false);
  auto normalised = prepare_temporal_render_input(items, 0.5f, image_state, &cache, false);
  ASSERT_TRUE(normalised);
  EXPECT_EQ(ids(normalised->items), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(normalised->cache_enabled);
  // A null cache is a valid argument and reads as caching switched off.
  auto uncached = prepare_temporal_render_input(items, 0.5f, image_state, nullptr, false);
  ASSERT_TRUE(uncached);
  EXPECT_FALSE(uncached->cache_enabled);

  // The state now gets a second canvas, and the input has to follow it: 3 x 0.25 floors to 0 on
  // both sides and is raised to 1, and a canvas made without a colour leaves the background empty.
  ASSERT_TRUE(image_state.set_blank_canvas(3, 3, image::ColorSpace::DisplayP3, std::nullopt));
  auto tiny = prepare_temporal_render_input({}, 0.25f, image_state, &cache, true);
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->width, 1u);
  EXPECT_EQ(tiny->height, 1u);
  EXPECT_EQ(tiny->background, std::nullopt);
  EXPECT_EQ(tiny->source_generation, image_state.generation());
}

TEST(LiveRenderInput, FrameRenderOverTheSourceImage) {
  image::ImageStateManager image_state;
  renderer::EffectCache cache;
  LiveFrameRender render;
  render.scale = 0.5f;
  render.effect_cache = &cache;
  render.sample_time = 0.25;
  // An empty stack alone is no error, as the second render shows; this one fails because no canvas
  // has been set.
  auto none = render_live_temporal_frame({}, image_state, render);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No image loaded");

  // At scale 0.5 the 8 x 6 canvas gives a 4 x 3 frame, which is 12 pixels or 48 bytes.
  ASSERT_TRUE(image_state.set_blank_canvas(8, 6, image::ColorSpace::Srgb,
                                           image::RgbaColor{200, 100, 50, 255}));
  auto frame = render_live_temporal_frame({}, image_state, render);
  ASSERT_TRUE(frame) << frame.error();
  const gpu::LayerFrame& f = frame->rendered.frame;
  EXPECT_EQ(f.residency, gpu::FrameResidency::cpu_bytes);
  EXPECT_EQ(f.width, 4u);
  EXPECT_EQ(f.height, 3u);
  // The colour space travels with the frame as a number: 0 for this sRGB canvas, and 1 for the
  // Display P3 canvas of the next test.
  EXPECT_EQ(frame->rendered.color_space, 0);
  ASSERT_NE(f.bytes, nullptr);
  // This has to stop the test on a mismatch, because the loop below reads four bytes at a time and
  // relies on a length that is a multiple of four.
  ASSERT_EQ(f.bytes->size(), 4u * 3u * 4u);
  for (size_t i = 0; i < f.bytes->size(); i += 4) {
    EXPECT_EQ((std::array{(*f.bytes)[i], (*f.bytes)[i + 1], (*f.bytes)[i + 2], (*f.bytes)[i + 3]}),
              (std::array<uint8_t, 4>{200, 100, 50, 255}))
        << "pixel " << i / 4;
  }
}

// With the GPU walk registered, a frame the walk ends on the GPU comes back GPU-resident,
// holding the pixels that the same render reads back into bytes; a frame it ends in CPU
// memory (a median pixelate runs on the CPU only) comes back as those bytes.
TEST(LiveRenderInput, FrameStaysWhereTheGpuWalkLeftIt) {
  renderer::register_resident_stack_walker(renderer::make_resident_stack_walker());
  // The registration outlives this function, so it is undone in a destructor. A failing ASSERT
  // returns from the test early and would skip a plain call at the end, leaving the walker in
  // place for later tests.
  struct Unregister {
    ~Unregister() { renderer::register_resident_stack_walker(std::nullopt); }
  } unregister;
  image::ImageStateManager image_state;
  ASSERT_TRUE(image_state.set_blank_canvas(64, 48, image::ColorSpace::DisplayP3,
                                           image::RgbaColor{100, 100, 100, 255}));
  const std::string brighten = fx("bc", 0, true, "image_correction",
                                  R"({"brightnessContrast":{"brightness":40,"contrast":0}})");
  const std::string median =
      fx("px", 0, true, "data_corruption", R"({"effectType":"pixelate","sample":"median"})");
  struct Case {
    const char* name;
    std::string stack;
    gpu::FrameResidency residency;
  };
  const Case cases[] = {
      {"brightened on the GPU", "[" + brighten + "]", gpu::FrameResidency::gpu_resident},
      {"pixelated on the CPU", "[" + median + "]", gpu::FrameResidency::cpu_bytes},
  };
  for (const Case& c : cases) {
    const auto items = items_of(c.stack);
    // The defaults are used on purpose: without a scale set, the frame is expected at the full 64
    // x 48 of the canvas.
    LiveFrameRender render;
    auto frame = render_live_temporal_frame(items, image_state, render);
    ASSERT_TRUE(frame) << c.name << ": " << frame.error();
    // The walker is the GPU one in both cases, even when the frame ends as CPU bytes. It tells
    // which walk ran, while the residency tells where that walk left the pixels.
    EXPECT_EQ(frame->walker, renderer::StackWalker::gpu_resident) << c.name;
    const gpu::LayerFrame& f = frame->rendered.frame;
    EXPECT_EQ(f.residency, c.residency) << c.name;
    EXPECT_EQ(f.width, 64u) << c.name;
    EXPECT_EQ(f.height, 48u) << c.name;
    EXPECT_EQ(frame->rendered.color_space, 1) << c.name;
    if (c.residency == gpu::FrameResidency::gpu_resident) {
      // A resident frame carries no bytes at all, so a caller that needs them has to go through
      // materialize_frame_to_bytes. The buffer holds 64 x 48 x 4 = 12288 bytes.
      EXPECT_EQ(f.bytes, nullptr) << c.name;
      EXPECT_EQ(f.buffer.size(), 64u * 48u * 4u) << c.name;
    }
    if (c.residency == gpu::FrameResidency::cpu_bytes) {
      ASSERT_NE(f.bytes, nullptr) << c.name;
    }

    // The same render through the renderer, read back into bytes by the walk.
    auto input = prepare_temporal_render_input(items, 1.0f, image_state, nullptr, true);
    ASSERT_TRUE(input) << input.error();
    renderer::StackRenderOptions options;
    auto bytes = renderer::render_temporal_site_history(*input, options);
    ASSERT_TRUE(bytes) << c.name << ": " << bytes.error();
    ASSERT_NE(bytes->frame.bytes, nullptr) << c.name;
    // The call is made for both residencies, so callers need not look at where the frame lives
    // before asking for its bytes.
    auto read = materialize_frame_to_bytes(frame->rendered);
    ASSERT_TRUE(read) << c.name << ": " << read.error();
    ASSERT_NE(read->bytes, nullptr) << c.name;
    EXPECT_EQ(*read->bytes, *bytes->frame.bytes) << c.name;
    EXPECT_EQ((*read->bytes)[3], 255) << c.name;
    if (c.residency == gpu::FrameResidency::gpu_resident) {
      // The comparison above would also hold if both renders had left the canvas alone. The canvas
      // is a flat 100, so a larger value shows that the correction really ran.
      EXPECT_GT((*read->bytes)[0], 100) << c.name << ": brightened";
    }
  }
}

TEST(LiveRenderInput, VideoFrameIndexOfTheFirstKnownVideoLayer) {
  video::video_source::VideoSourceStore store(::testing::TempDir());
  store.insert("clip30", {30.0, 300});
  store.insert("still-rate", {0.0, 1});
  const std::string glow = fx("g", 0);
  const std::string unknown = fx("u", 1, true, "image", R"({"videoId":"missing"})");
  // `extra` is pasted straight after the quoted video id and inside the parameters object, so it
  // must be empty or begin with a comma.
  auto layer = [](const std::string& video, const std::string& extra = "") {
    return fx("v-" + video, 2, true, "image", R"({"videoId":")" + video + "\"" + extra + "}");
  };
  struct Case {
    std::string stack;
    double time;
    uint64_t expected;
  };
  // The index is time x rate plus the trim, rounded: 1.5 x 30 = 45, and 55 with a trim of 10. An
  // id the store does not know is passed over, and a negative time gives 0. The known layer with
  // rate 0 still wins over the later clip30, so 9.0 x 0 + 7 = 7 and not 270. An effect of another
  // type does not count, even with a known videoId.
  const Case cases[] = {
      {"[]", 1.0, 0},
      {"[" + glow + "," + unknown + "]", 1.0, 0},
      {"[" + glow + "," + unknown + "," + layer("clip30") + "]", 1.5, 45},
      {"[" + layer("clip30", R"(,"trimInFrame":10)") + "]", 1.5, 55},
      {"[" + layer("clip30") + "]", 0.0166, 0},  // 0.498 rounds to 0
      {"[" + layer("clip30") + "]", 0.0167, 1},  // 0.501 rounds to 1
      {"[" + layer("clip30") + "]", -1.0, 0},
      {"[" + layer("still-rate", R"(,"trimInFrame":7)") + "," + layer("clip30") + "]", 9.0, 7},
      {"[" + fx("t", 0, true, "temporal_frame_echo", R"({"videoId":"clip30"})") + "]", 1.0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(live_video_frame_index(items_of(c.stack), c.time, store), c.expected)
        << c.stack << " at " << c.time;
  }
  // A video layer inside a group is not a top-level item.
  const std::string grouped =
      R"([{"kind":"group","id":"g","name":"G","enabled":true,"order":0,"children":[)" +
      layer("clip30") + "]}]";
  // Were the layer in the group counted, the answer would be 2.0 x 30 = 60.
  EXPECT_EQ(live_video_frame_index(items_of(grouped), 2.0, store), 0u);
}

TEST(LiveRenderInput, MaskWithEnabledContent) {
  // The expectation matters here: a mask that fails to parse becomes an empty optional, which
  // looks just like the "no mask" row and would quietly satisfy the rows that expect false.
  auto mask = [](bool disabled, const std::string& children) {
    auto parsed = renderer::parse_mask_group(
        qj::Value::parse(R"({"id":"m","disabled":)" + std::string(disabled ? "true" : "false") +
                         R"(,"children":)" + children + "}"));
    EXPECT_TRUE(parsed) << parsed.error();
    return parsed ? std::optional(*parsed) : std::nullopt;
  };
  // The group itself is enabled and only its child is off, so a check that stops at the group's
  // own flag would wrongly find content.
  const std::string empty_group =
      R"({"kind":"group","id":"g","name":"G","enabled":true,"order":0,"children":[)" +
      fx("off", 0, false) + "]}";
  struct Case {
    const char* what;
    std::optional<renderer::MaskGroup> mask;
    bool expected;
  };
  // The disabled mask holds an enabled child, so only the mask's own flag can make that row false.
  // The last row puts the enabled child second, so the search must not end at the first disabled
  // one.
  const Case cases[] = {
      {"no mask", std::nullopt, false},
      {"disabled mask", mask(true, "[" + fx("on", 0) + "]"), false},
      {"only disabled children", mask(false, "[" + fx("off", 0, false) + "]"), false},
      {"a group without enabled content", mask(false, "[" + empty_group + "]"), false},
      {"an enabled child after a disabled one",
       mask(false, "[" + fx("off", 0, false) + "," + fx("on", 1) + "]"), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(renderer::walk::mask_has_enabled_content(c.mask), c.expected) << c.what;
  }
}

std::vector<uint8_t> gradient(uint32_t w, uint32_t h, uint8_t alpha = 255) {
  // Widening `w` first makes the product a size_t rather than a 32-bit number.
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    // `i` counts bytes, so red is the pixel index and green is half of it, both cut to eight bits.
    // Pixel 7 gets red 7 and green 3, and in a 32 x 18 frame red starts again from 0 at pixel 256.
    px[i] = static_cast<uint8_t>(i / 4);
    px[i + 1] = static_cast<uint8_t>(i / 8);
    px[i + 2] = 90;
    px[i + 3] = alpha;
  }
  return px;
}

TEST(LiveRenderInput, VideoPlacement) {
  const effects::Transform neutral;
  effects::Transform moved;
  moved.translate.x = 0.6f;
  effects::Transform other_anchor;  // the anchor is not looked at
  other_anchor.anchor = {0.0f, 1.0f};

  const auto frame = gradient(32, 18);
  // An opaque frame of the canvas size under a neutral transform comes back byte for byte.
  EXPECT_EQ(place_video_frame(32, 18, frame, 32, 18, neutral), frame);
  EXPECT_EQ(place_video_frame(32, 18, frame, 32, 18, other_anchor), frame);

  // Everything else is the general placement, exactly as the image layer draws it.
  const std::vector<uint8_t> zeros(32 * 18 * 4, 0);
  // The reference result: the image layer drawn over a transparent canvas of the same 32 x 18
  // size.
  auto general = [&](std::span<const uint8_t> src, uint32_t w, uint32_t h,
                     const effects::Transform& t) {
    return effects::draw_image_layer(zeros, 32, 18, src, w, h, t);
  };
  const auto shifted = place_video_frame(32, 18, frame, 32, 18, moved);
  EXPECT_EQ(shifted, general(frame, 32, 18, moved));
  // Shows that the translation has a visible effect, so the equality above is not just two
  // untouched copies.
  EXPECT_NE(shifted, frame);

  // Pixel 7 keeps a colour but gets alpha 0. Size and transform still match the canvas, so only
  // this transparency can rule out the plain copy.
  auto hidden = frame;
  hidden[4 * 7 + 0] = 10;
  hidden[4 * 7 + 1] = 20;
  hidden[4 * 7 + 2] = 30;
  hidden[4 * 7 + 3] = 0;
  const auto cleared = place_video_frame(32, 18, hidden, 32, 18, neutral);
  EXPECT_EQ(cleared, general(hidden, 32, 18, neutral));
  // The placed frame must differ from its source, so a frame with a transparent pixel cannot be
  // handed through unchanged.
  EXPECT_NE(cleared, hidden);

  const auto smaller = gradient(16, 16);
  EXPECT_EQ(place_video_frame(32, 18, smaller, 16, 16, neutral), general(smaller, 16, 16, neutral));

  // A source one pixel short: a transparent canvas of the canvas size.
  const std::vector<uint8_t> short_frame(frame.begin(), frame.end() - 4);
  EXPECT_EQ(place_video_frame(32, 18, short_frame, 32, 18, neutral), zeros);
  // An empty source of size 0 x 0 is answered in the same way and is not an error.
  EXPECT_EQ(place_video_frame(32, 18, {}, 0, 0, neutral), zeros);
  // A canvas whose byte count overflows is refused, never allocated short.
  EXPECT_THROW((void)place_video_frame(UINT32_MAX, UINT32_MAX, frame, 32, 18, neutral),
               std::length_error);
}

TEST(LiveFrameBytes, CpuFramesPassAndMissingGpuIsNamed) {
  const auto bytes = std::make_shared<const gpu::Bytes>(gradient(4, 2));
  const LiveRenderedFrame cpu{gpu::layer_frame_from_cpu_pixels(bytes, 4, 2), 1};
  // Records whether the context source was called. A frame that already has bytes must not ask for
  // a GPU, so it can be delivered on a machine without one.
  bool asked = false;
  const GpuContextSource no_gpu = [&]() -> gpu::GpuContextOutcome {
    asked = true;
    return std::unexpected(std::string("GPU disabled by QUORVANE_DISABLE_GPU"));
  };
  auto out = materialize_frame_with(cpu, no_gpu);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->bytes, bytes);  // shared, not copied
  EXPECT_EQ(out->width, 4u);
  EXPECT_EQ(out->height, 2u);
  EXPECT_EQ(out->color_space, 1);
  EXPECT_FALSE(asked);

  // An empty buffer is enough, because the context is asked for first and its failure ends the
  // call before the buffer is read. The source's own message is kept behind a prefix that names
  // the step.
  const LiveRenderedFrame resident{gpu::layer_frame_from_buffer(gpu::LayerBuffer{}, 4, 2), 0};
  auto failed = materialize_frame_with(resident, no_gpu);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "GPU context unavailable for tail download: GPU disabled by QUORVANE_DISABLE_GPU");
}

TEST(LiveFrameBytes, ResidentFrameIsReadBack) {
  // This test needs a working GPU context and fails, rather than skips, where there is none.
  auto context = gpu::shared_gpu_context();
  ASSERT_TRUE(context) << context.error();
  // Half-transparent pixels would expose a read-back that multiplies colour by alpha or forces
  // frames opaque. The odd 5 x 3 size, with rows of 20 bytes, would expose row padding left in the
  // result.
  const auto pixels = gradient(5, 3, 128);
  const gpu::LayerBuffer buffer = gpu::upload_layer_buffer(**context, pixels);
  auto out =
      materialize_frame_to_bytes(LiveRenderedFrame{gpu::layer_frame_from_buffer(buffer, 5, 3), 1});
  ASSERT_TRUE(out) << out.error();
  ASSERT_NE(out->bytes, nullptr);
  EXPECT_EQ(*out->bytes, pixels);
  EXPECT_EQ(out->width, 5u);
  EXPECT_EQ(out->height, 3u);
  EXPECT_EQ(out->color_space, 1);
}

// A live frame decodes its pictures for the canvas colour space, whatever the handle it is
// lent carries: an sRGB picture on an sRGB canvas keeps its values, in the live frame and in
// the editor render that takes the frame the live render left in the shared cache.
TEST(LiveRenderInput, PicturesAreDecodedForTheCanvasColourSpace) {
  std::vector<uint8_t> red;
  for (int i = 0; i < 4; ++i) red.insert(red.end(), {255, 0, 0, 255});
  auto png = image::encode_export_image(red, 2, 2, image::ExportFormat::png, std::nullopt, 0);
  ASSERT_TRUE(png) << png.error();
  auto meta = assets::store_asset_bytes(assets::managed_asset_store(), std::move(*png),
                                        "live-red.png");
  ASSERT_TRUE(meta) << meta.error();
  // The layer refers to the picture by the id the store returned, so the picture has to be stored
  // before this text is built.
  auto layer = renderer::deserialize_stack_item(
      *qj::parse(R"({"kind":"effect","id":"p","type":"image","enabled":true,"order":0,)"
                 R"("parameters":{"assetId":")" +
                 meta->assetId + R"("}})"));
  ASSERT_TRUE(layer) << layer.error();
  image::ImageStateManager image_state;
  ASSERT_TRUE(image_state.set_blank_canvas(2, 2, image::ColorSpace::Srgb, std::nullopt));
  // Residency is switched off so that the frame arrives with bytes that can be read directly
  // below. The earlier setting is kept and put back at the end because it is shared with other
  // tests.
  const bool residency = renderer::gpu_residency_enabled();
  renderer::set_gpu_residency(false);
  renderer::EffectCache cache;
  effects::AppHandle pump_app;  // as the live pump lends it: no canvas colour space
  LiveFrameRender render;
  render.scale = 1.0f;
  render.app = &pump_app;
  render.effect_cache = &cache;
  render.sample_time = 0.0;
  // This render must come before the editor's, since it is the one that fills the cache.
  auto frame = render_live_temporal_frame({*layer}, image_state, render);
  ASSERT_TRUE(frame) << frame.error();
  ASSERT_NE(frame->rendered.frame.bytes, nullptr);
  const std::vector<uint8_t> expected{255, 0, 0, 255};
  EXPECT_EQ(std::vector<uint8_t>(frame->rendered.frame.bytes->begin(),
                                 frame->rendered.frame.bytes->begin() + 4),
            expected);
  effects::AppHandle editor_app;
  editor_app.set_canvas_color_space(image::ColorSpace::Srgb);
  // The same layer, scale and cache are used as for the live render, so the editor can take the
  // cached frame. Had the live render decoded the picture for another colour space, the wrong
  // values would show up here, although this handle names the right one.
  auto editor = renderer::render_stack_to_pixels({*layer}, 1.0f, &editor_app, image_state, &cache,
                                                 false, nullptr, 0, std::nullopt, nullptr);
  ASSERT_TRUE(editor) << editor.error();
  EXPECT_EQ(std::vector<uint8_t>(editor->bytes->begin(), editor->bytes->begin() + 4), expected);
  renderer::set_gpu_residency(residency);
}

}  // namespace
}  // namespace quorvane::live
